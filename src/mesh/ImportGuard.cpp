#include "mesh/ImportGuard.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tsln::ImportGuard {
namespace {

const std::string kTooDeep = "The file is nested more than " + std::to_string(kMaxNesting)
                             + " levels deep and cannot be read safely";

bool startsWith(QByteArrayView bytes, const char* prefix)
{
    return bytes.startsWith(QByteArrayView(prefix));
}

// The first byte that is not a byte-order mark or white space, or 0 for an empty file.
char firstSignificant(QByteArrayView bytes)
{
    qsizetype at = startsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n'))
        ++at;
    return at < bytes.size() ? bytes[at] : '\0';
}

// Objects and arrays of a JSON text; brackets inside strings do not count.
bool jsonDepthOk(QByteArrayView text)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxNesting)
                return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Braces of a text FBX file, outside strings and ';' comments (as the importer's tokenizer reads them).
bool fbxTextDepthOk(QByteArrayView text)
{
    int depth = 0;
    bool inString = false, inComment = false;
    for (const char c : text) {
        if (inComment) {
            inComment = c != '\n' && c != '\r';
            continue;
        }
        if (inString) {
            inString = c != '"';
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == ';') {
            inComment = true;
        } else if (c == '{') {
            if (++depth > kMaxNesting)
                return false;
        } else if (c == '}' && depth > 0) {
            --depth;
        }
    }
    return true;
}

template <typename T>
T readLittle(QByteArrayView bytes, qsizetype at)
{
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// The longest chain of links from any node (1 for a node without links): the depth to which the
// importer recurses when it builds the hierarchy. -1 when following links comes back to a node,
// which `loopNode` then names.
int longestChain(const std::vector<std::vector<int>>& links, int& loopNode)
{
    enum : uint8_t { kUnseen, kOpen, kDone };
    std::vector<uint8_t> state(links.size(), kUnseen);
    std::vector<int> height(links.size(), 0);
    std::vector<std::pair<int, size_t>> stack; // node, next link
    int longest = 0;
    for (size_t start = 0; start < links.size(); ++start) {
        if (state[start] != kUnseen)
            continue;
        stack.push_back({int(start), 0});
        state[start] = kOpen;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const std::vector<int>& out = links[size_t(node)];
            if (next == out.size()) {
                int h = 1;
                for (int to : out)
                    if (to >= 0 && size_t(to) < links.size())
                        h = std::max(h, height[size_t(to)] + 1);
                height[size_t(node)] = h;
                longest = std::max(longest, h);
                state[size_t(node)] = kDone;
                stack.pop_back();
                continue;
            }
            const int to = out[next++];
            if (to < 0 || size_t(to) >= links.size())
                continue;
            if (state[size_t(to)] == kOpen) {
                loopNode = node;
                return -1;
            }
            if (state[size_t(to)] == kUnseen) {
                state[size_t(to)] = kOpen;
                stack.push_back({to, 0});
            }
        }
    }
    return longest;
}

// Refuses a node hierarchy that loops or nests deeper than the importer can recurse.
bool hierarchyOk(const std::vector<std::vector<int>>& links, std::string& error)
{
    int loopNode = -1;
    const int chain = longestChain(links, loopNode);
    if (chain < 0) {
        error = "The node hierarchy of the file loops back on itself";
        return false;
    }
    if (chain > kMaxNesting) {
        error = kTooDeep;
        return false;
    }
    return true;
}

// Walks the records of a binary FBX file by their headers, calling visit(depth, name, properties)
// for each (depth 1 at the top). Returns false when records nest too deep; whatever is broken
// beyond the nesting is left to the importer, which reports it.
template <typename Visit>
bool walkFbxRecords(QByteArrayView bytes, Visit&& visit)
{
    constexpr qsizetype kHeader = 27;
    if (bytes.size() < kHeader)
        return true;
    const bool wide = readLittle<uint32_t>(bytes, 23) >= 7500;
    const qsizetype recordHeader = wide ? 25 : 13;
    const uint64_t size = uint64_t(bytes.size());
    std::vector<uint64_t> openEnds;
    uint64_t at = kHeader;
    for (;;) {
        if (!openEnds.empty() && at >= openEnds.back()) {
            openEnds.pop_back();
            continue;
        }
        if (at + uint64_t(recordHeader) > size)
            return true;
        const qsizetype pos = qsizetype(at);
        const uint64_t end = wide ? readLittle<uint64_t>(bytes, pos) : readLittle<uint32_t>(bytes, pos);
        const uint64_t propertyBytes = wide ? readLittle<uint64_t>(bytes, pos + 16) : readLittle<uint32_t>(bytes, pos + 8);
        const uint8_t nameLength = uint8_t(bytes[pos + recordHeader - 1]);
        if (end == 0) { // the empty record that closes a list of nested records
            if (openEnds.empty())
                return true;
            at += uint64_t(recordHeader);
            continue;
        }
        if (end <= at || end > size)
            return true;
        if (openEnds.size() + 1 > size_t(kMaxNesting))
            return false;
        const uint64_t properties = at + uint64_t(recordHeader) + nameLength;
        const uint64_t children = properties + propertyBytes;
        if (properties <= end && children >= properties && children <= end)
            visit(int(openEnds.size()) + 1, bytes.sliced(pos + recordHeader, nameLength),
                  bytes.sliced(qsizetype(properties), qsizetype(propertyBytes)));
        if (children >= at && children < end) {
            openEnds.push_back(end);
            at = children;
        } else {
            at = end;
        }
    }
}

// Reads a 64-bit integer ('L') or a string ('S') property from the front of `properties` and
// drops it from there; false when the next property is something else or runs out.
bool takeFbxInteger(QByteArrayView& properties, int64_t& value)
{
    if (properties.size() < 9 || properties[0] != 'L')
        return false;
    value = readLittle<int64_t>(properties, 1);
    properties = properties.sliced(9);
    return true;
}

bool takeFbxString(QByteArrayView& properties, QByteArrayView& value)
{
    if (properties.size() < 5 || properties[0] != 'S')
        return false;
    const uint32_t length = readLittle<uint32_t>(properties, 1);
    if (length > uint64_t(properties.size() - 5))
        return false;
    value = properties.sliced(5, length);
    properties = properties.sliced(5 + length);
    return true;
}

// The model hierarchy of an FBX file (model ids and object-to-object links from child to parent),
// which the importer builds recursively. False with `error` set when it loops or is too deep.
bool fbxHierarchyOk(const std::vector<int64_t>& models, const std::vector<std::pair<int64_t, int64_t>>& links,
                    std::string& error)
{
    QHash<int64_t, int> index;
    for (int64_t id : models)
        index.insert(id, int(index.size()));
    std::vector<std::vector<int>> parents(size_t(index.size()));
    for (const auto& [child, parent] : links) {
        const auto c = index.find(child), p = index.find(parent);
        if (c != index.end() && p != index.end())
            parents[size_t(*c)].push_back(*p);
    }
    return hierarchyOk(parents, error);
}

bool fbxBinaryOk(QByteArrayView bytes, std::string& error)
{
    std::vector<int64_t> models;
    std::vector<std::pair<int64_t, int64_t>> links;
    QByteArrayView section;
    const bool shallow = walkFbxRecords(bytes, [&](int depth, QByteArrayView name, QByteArrayView properties) {
        if (depth == 1)
            section = name;
        if (depth != 2)
            return;
        int64_t id = 0, parent = 0;
        QByteArrayView kind;
        if (section == "Objects" && name == "Model" && takeFbxInteger(properties, id))
            models.push_back(id);
        else if (section == "Connections" && name == "C" && takeFbxString(properties, kind) && kind == "OO"
                 && takeFbxInteger(properties, id) && takeFbxInteger(properties, parent))
            links.push_back({id, parent});
    });
    if (!shallow) {
        error = kTooDeep;
        return false;
    }
    return fbxHierarchyOk(models, links, error);
}

// Reads past spaces and tabs, then `token` when it comes next.
bool skipTo(QByteArrayView line, qsizetype& at, const char* token)
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    const QByteArrayView want(token);
    if (!line.sliced(at).startsWith(want))
        return false;
    at += want.size();
    return true;
}

bool readInteger(QByteArrayView line, qsizetype& at, int64_t& value)
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    const qsizetype start = at;
    if (at < line.size() && line[at] == '-')
        ++at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        ++at;
    bool ok = false;
    value = line.sliced(start, at - start).toLongLong(&ok);
    return ok;
}

// Braces of a text FBX file outside strings and ';' comments (as the importer's tokenizer reads
// them), then its model hierarchy from the "Model: id" objects and the "C: "OO",child,parent" links.
bool fbxTextOk(QByteArrayView text, std::string& error)
{
    if (!fbxTextDepthOk(text)) {
        error = kTooDeep;
        return false;
    }
    std::vector<int64_t> models;
    std::vector<std::pair<int64_t, int64_t>> links;
    for (qsizetype begin = 0; begin < text.size();) {
        qsizetype end = text.indexOf('\n', begin);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(begin, end - begin);
        begin = end + 1;
        qsizetype at = 0;
        int64_t id = 0, parent = 0;
        if (skipTo(line, at, "Model:")) {
            if (readInteger(line, at, id))
                models.push_back(id);
        } else if (at = 0; skipTo(line, at, "C:") && skipTo(line, at, "\"OO\"") && skipTo(line, at, ",")
                   && readInteger(line, at, id) && skipTo(line, at, ",") && readInteger(line, at, parent)) {
            links.push_back({id, parent});
        }
    }
    return fbxHierarchyOk(models, links, error);
}

bool isColladaArray(QStringView name)
{
    return name == u"float_array" || name == u"int_array" || name == u"Name_array" || name == u"IDREF_array"
           || name == u"SIDREF_array" || name == u"bool_array" || name == u"token_array";
}

QString withoutHash(QStringView url)
{
    return (url.startsWith(u'#') ? url.mid(1) : url).toString();
}

struct Accessor
{
    QString source;
    uint64_t count = 0, offset = 0, stride = 1, params = 0;
};

// A node of the scene graph (or the visual scene itself, which the importer also resolves
// instances against) and the nodes it reaches: its child nodes and the nodes it instantiates.
struct GraphNode
{
    QString label;
    std::vector<int> children;
    std::vector<QString> instances;
};

// Links from each Collada node to its child nodes and to the nodes it instantiates.
std::vector<std::vector<int>> colladaLinks(const std::vector<GraphNode>& nodes, const QHash<QString, std::vector<int>>& byKey)
{
    std::vector<std::vector<int>> links(nodes.size());
    for (size_t n = 0; n < nodes.size(); ++n) {
        links[n] = nodes[n].children;
        for (const QString& target : nodes[n].instances) {
            const auto it = byKey.find(target);
            if (it != byKey.end())
                links[n].insert(links[n].end(), it->begin(), it->end());
        }
    }
    return links;
}

// JSON nesting, then the node hierarchy of a glTF document, whose children are listed by number
// (glTF 2) or by name (glTF 1) and which the importer also builds recursively.
bool gltfOk(QByteArrayView json, std::string& error)
{
    if (!jsonDepthOk(json)) {
        error = kTooDeep;
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()));
    const QJsonValue nodesValue = document.object().value(QLatin1StringView("nodes"));
    std::vector<QJsonObject> nodes;
    QHash<QString, int> byName;
    if (nodesValue.isArray()) {
        for (const QJsonValue& node : nodesValue.toArray())
            nodes.push_back(node.toObject());
    } else if (nodesValue.isObject()) {
        const QJsonObject named = nodesValue.toObject();
        for (auto it = named.begin(); it != named.end(); ++it) {
            byName.insert(it.key(), int(nodes.size()));
            nodes.push_back(it.value().toObject());
        }
    }
    std::vector<std::vector<int>> links(nodes.size());
    for (size_t n = 0; n < nodes.size(); ++n) {
        for (const QJsonValue& child : nodes[n].value(QLatin1StringView("children")).toArray()) {
            if (child.isString())
                links[n].push_back(byName.value(child.toString(), -1));
            else if (child.isDouble())
                links[n].push_back(int(std::clamp(child.toDouble(), -1.0, double(nodes.size()))));
        }
    }
    return hierarchyOk(links, error);
}

uint64_t numberAttribute(const QXmlStreamAttributes& attributes, QLatin1StringView name, uint64_t fallback, bool* valid = nullptr)
{
    bool ok = attributes.hasAttribute(name);
    const uint64_t value = ok ? attributes.value(name).trimmed().toULongLong(&ok) : 0;
    if (valid)
        *valid = ok;
    return ok ? value : fallback;
}

// XML nesting for any XML file; for Collada also the accessor bounds and the node graph.
// `malformed` tells a document the XML reader gave up on from one that it read and refused.
bool scanXml(const QByteArray& bytes, std::string& error, bool& malformed)
{
    malformed = false;
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    bool collada = false;
    QHash<QString, uint64_t> arrayCounts;
    std::vector<Accessor> accessors;
    int openAccessor = -1, accessorDepth = 0;
    int indexListDepth = 0; // depth of the open <p> element, 0 when none
    std::vector<GraphNode> nodes;
    QHash<QString, std::vector<int>> nodesByKey;
    std::vector<std::pair<int, int>> openNodes; // graph node, element depth
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (openAccessor >= 0 && depth == accessorDepth)
                openAccessor = -1;
            if (depth == indexListDepth)
                indexListDepth = 0;
            if (!openNodes.empty() && openNodes.back().second == depth)
                openNodes.pop_back();
            --depth;
            continue;
        }
        if (token == QXmlStreamReader::Characters && indexListDepth > 0) {
            // The importer reads index lists number by number and makes no progress on any other
            // character: it would loop, allocating, until memory runs out.
            const auto isIndexCharacter = [](QChar c) {
                return (c >= u'0' && c <= u'9') || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'-'
                       || c == u'+';
            };
            const QStringView text = reader.text();
            if (!std::all_of(text.begin(), text.end(), isIndexCharacter)) {
                error = "A Collada index list (line " + std::to_string(reader.lineNumber())
                        + ") holds something other than whole numbers";
                return false;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (++depth > kMaxNesting) {
            error = kTooDeep;
            return false;
        }
        const QStringView name = reader.name();
        if (depth == 1)
            collada = name.compare(u"COLLADA", Qt::CaseInsensitive) == 0;
        if (!collada)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (isColladaArray(name)) {
            // A missing or unreadable count reads as none: an accessor of such an array overruns it.
            arrayCounts.insert(attributes.value(QLatin1StringView("id")).toString(), numberAttribute(attributes, QLatin1StringView("count"), 0));
        } else if (name == u"accessor") {
            Accessor a;
            a.source = withoutHash(attributes.value(QLatin1StringView("source")));
            a.count = numberAttribute(attributes, QLatin1StringView("count"), 0);
            a.offset = numberAttribute(attributes, QLatin1StringView("offset"), 0);
            a.stride = numberAttribute(attributes, QLatin1StringView("stride"), 1);
            accessors.push_back(a);
            openAccessor = int(accessors.size()) - 1;
            accessorDepth = depth;
        } else if (name == u"param" && openAccessor >= 0 && depth == accessorDepth + 1) {
            ++accessors[size_t(openAccessor)].params;
        } else if (name == u"node" || name == u"visual_scene") {
            const int index = int(nodes.size());
            const QString id = attributes.value(QLatin1StringView("id")).toString();
            const QString nodeName = attributes.value(QLatin1StringView("name")).toString();
            nodes.push_back(GraphNode{id.isEmpty() ? nodeName : id, {}, {}});
            for (const QString& key : {id, nodeName})
                if (!key.isEmpty())
                    nodesByKey[key].push_back(index);
            if (!openNodes.empty())
                nodes[size_t(openNodes.back().first)].children.push_back(index);
            openNodes.push_back({index, depth});
        } else if (name == u"p") {
            indexListDepth = depth;
        } else if (name == u"instance_node" && !openNodes.empty()) {
            nodes[size_t(openNodes.back().first)].instances.push_back(withoutHash(attributes.value(QLatin1StringView("url"))));
        }
    }
    if (reader.hasError()) {
        malformed = true;
        error = "The file is not well-formed XML (line " + std::to_string(reader.lineNumber()) + ": "
                + reader.errorString().toStdString() + ")";
        return false;
    }
    for (const Accessor& a : accessors) {
        if (a.count == 0)
            continue;
        const auto it = arrayCounts.find(a.source);
        if (it == arrayCounts.end())
            continue; // an unresolved source is reported by the importer
        // Every one of `count` units of `stride` values, starting at `offset`, must lie in the array.
        const long double reach = (long double)a.offset + (long double)(a.count - 1) * a.stride
                                  + (long double)std::max<uint64_t>(a.params, 1);
        if (reach > (long double)*it) {
            error = "A Collada accessor reads past the end of the array '" + a.source.toStdString() + "'";
            return false;
        }
    }
    int loopNode = -1;
    const int chain = longestChain(colladaLinks(nodes, nodesByKey), loopNode);
    if (chain < 0) {
        error = "The Collada node '" + nodes[size_t(loopNode)].label.toStdString() + "' contains an instance of itself";
        return false;
    }
    if (chain > kMaxNesting) {
        error = kTooDeep;
        return false;
    }
    return true;
}

bool xmlOk(QByteArrayView bytes, std::string& error)
{
    bool malformed = false;
    const bool ok = scanXml(QByteArray::fromRawData(bytes.data(), bytes.size()), error, malformed);
    if (ok || !malformed)
        return ok;
    // Exporters write names in 8-bit encodings without declaring them, which the importer accepts;
    // only the structure matters here, so such bytes are read again as plain letters.
    if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0x80; }))
        return false;
    QByteArray plain(bytes.data(), bytes.size());
    for (char& c : plain)
        if (uchar(c) >= 0x80)
            c = 'x';
    std::string plainError;
    if (!scanXml(plain, plainError, malformed)) {
        error = plainError;
        return false;
    }
    error.clear();
    return true;
}

bool hasExtension(const std::string& path, const char* extension)
{
    const size_t length = std::strlen(extension);
    if (path.size() < length)
        return false;
    for (size_t k = 0; k < length; ++k) {
        char c = path[path.size() - length + k];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != extension[k])
            return false;
    }
    return true;
}

// The importer also recognises formats by words near the start of a file, whatever its name.
bool headMentions(QByteArrayView bytes, qsizetype headLength, const char* word)
{
    return bytes.first(std::min(headLength, bytes.size())).toByteArray().toLower().contains(word);
}

} // namespace

bool admit(const std::string& path, std::string& error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return true;
    // Mapped, not read: paint and bake meshes can be hundreds of megabytes.
    const uchar* mapped = file.map(0, file.size());
    QByteArray owned;
    if (!mapped) {
        owned = file.readAll();
        mapped = reinterpret_cast<const uchar*>(owned.constData());
    }
    const QByteArrayView bytes(reinterpret_cast<const char*>(mapped), owned.isNull() ? file.size() : owned.size());

    // None of the mesh formats read here is a zip archive.
    if (startsWith(bytes, "PK\x03\x04")) {
        error = "The file is a zip archive, not a mesh: open an OBJ, FBX, glTF, GLB or Collada (.dae) mesh";
        return false;
    }
    if (startsWith(bytes, "glTF")) {
        // Binary glTF: the JSON follows the header at byte 20, its length at byte 12 and its type
        // ("JSON", or 0 in version 1) at byte 16.
        if (bytes.size() < 20)
            return true;
        const uint32_t type = readLittle<uint32_t>(bytes, 16);
        if (type != 0x4E4F534Au && !(type == 0 && readLittle<uint32_t>(bytes, 4) == 1))
            return true;
        const qsizetype length = qsizetype(std::min<uint64_t>(readLittle<uint32_t>(bytes, 12), uint64_t(bytes.size() - 20)));
        return gltfOk(bytes.sliced(20, length), error);
    }
    if (startsWith(bytes, "Kaydara FBX Binary"))
        return fbxBinaryOk(bytes, error);
    const char first = firstSignificant(bytes);
    if (first == '<' || hasExtension(path, ".dae") || headMentions(bytes, 4096, "<collada"))
        return xmlOk(bytes, error);
    if (first == '{' || hasExtension(path, ".gltf"))
        return gltfOk(bytes, error);
    if (hasExtension(path, ".fbx") || headMentions(bytes, 200, "fbx"))
        return fbxTextOk(bytes, error);
    return true;
}

} // namespace tsln::ImportGuard
