/*
 * Turns a Scene description into an FBX file on disk, in the binary or the text encoding. Both
 * paths start from buildDocument, which lays the scene out as one tree of Node and Property
 * values, so the two encodings carry the same content. BinaryWriter or writeTextNode then walks
 * that tree recursively into memory, and writeBytes stores the result. Models, geometries and
 * materials sit side by side in the tree and are tied together only by the numeric ids in the
 * Connections node.
 */
#include "FbxFixtureWriter.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tsln::test::fbx {
namespace {

// One property of a document node. `ObjectName` is written "Class::Name" in text and
// "Name\0\x01Class" in binary files.
struct Property
{
    // Selects which of the fields below holds the value; both writers switch on it and ignore the
    // rest. A new kind needs a case in writeProperty and in writeTextProperty.
    enum Kind { Int, Long, Double, String, ObjectName, IntArray, DoubleArray } kind = Int;
    int64_t i = 0;
    double d = 0;
    std::string s, objectClass;
    std::vector<int32_t> ints;
    std::vector<double> doubles;
};

// Int and Long share the 64-bit field. The binary writer narrows an Int to 32 bits, so its value
// must fit; text output prints both alike.
Property pInt(int64_t v) { Property p; p.kind = Property::Int; p.i = v; return p; }
Property pLong(int64_t v) { Property p; p.kind = Property::Long; p.i = v; return p; }
Property pDouble(double v) { Property p; p.kind = Property::Double; p.d = v; return p; }
Property pString(std::string v) { Property p; p.kind = Property::String; p.s = std::move(v); return p; }
Property pName(std::string cls, std::string name)
{
    Property p;
    p.kind = Property::ObjectName;
    p.s = std::move(name);
    p.objectClass = std::move(cls);
    return p;
}
Property pInts(std::vector<int32_t> v) { Property p; p.kind = Property::IntArray; p.ints = std::move(v); return p; }
Property pDoubles(std::vector<double> v) { Property p; p.kind = Property::DoubleArray; p.doubles = std::move(v); return p; }

struct Node
{
    std::string name;
    std::vector<Property> props;
    std::vector<Node> children;

    // The reference points into the children vector, so the next add on the same parent may
    // invalidate it. Finish filling a child before adding its sibling, as the builders below do.
    Node& add(std::string childName, std::vector<Property> childProps = {})
    {
        children.push_back({std::move(childName), std::move(childProps), {}});
        return children.back();
    }
};

// A typed entry of a Properties70 block.
void addP(Node& props70, const std::string& name, const std::string& type, const std::string& label,
          const std::string& flags, std::vector<Property> values)
{
    // The four strings come first and the values follow as further properties of the same "P"
    // node, so a vector entry ends up with seven properties and a scalar one with five.
    std::vector<Property> all = {pString(name), pString(type), pString(label), pString(flags)};
    all.insert(all.end(), values.begin(), values.end());
    props70.add("P", std::move(all));
}

void addVector(Node& props70, const std::string& name, const std::string& type, const std::array<double, 3>& v)
{
    addP(props70, name, type, "", "A", {pDouble(v[0]), pDouble(v[1]), pDouble(v[2])});
}

// Each object's id is its base plus its index, so model 2 is 200002 and its geometry 100002. The
// ranges stay apart as long as there are fewer than 100000 geometries and models; id 0 is left for
// the scene root.
constexpr int64_t kGeometryIdBase = 100000;
constexpr int64_t kModelIdBase = 200000;
constexpr int64_t kMaterialIdBase = 300000;

Node geometryNode(const Model& model, int64_t id)
{
    const Geometry& g = model.geometry;
    Node node{"Geometry", {pLong(id), pName("Geometry", model.name + "Shape"), pString("Mesh")}, {}};
    std::vector<double> positions;
    for (const auto& p : g.positions)
        positions.insert(positions.end(), p.begin(), p.end());
    std::vector<int32_t> polygonIndices;
    // A polygon's end is marked by the bitwise complement of its last index, which is negative
    // even for index 0: {0, 1, 2, 3} is written as 0, 1, 2, -4. An empty polygon adds nothing.
    for (const auto& poly : g.polygons)
        for (size_t k = 0; k < poly.size(); ++k)
            polygonIndices.push_back(k + 1 == poly.size() ? ~poly[k] : poly[k]); // last corner ends the polygon
    node.add("Vertices", {pDoubles(positions)});
    node.add("PolygonVertexIndex", {pInts(polygonIndices)});
    node.add("GeometryVersion", {pInt(124)});
    std::vector<std::string> layerElements;
    // Left out entirely when the geometry has no normals. Otherwise the mapping calls for one
    // normal per polygon corner, in the order the polygons list their corners, not one per
    // position.
    if (!g.normals.empty()) {
        Node& n = node.add("LayerElementNormal", {pInt(0)});
        n.add("Version", {pInt(101)});
        n.add("Name", {pString("")});
        n.add("MappingInformationType", {pString("ByPolygonVertex")});
        n.add("ReferenceInformationType", {pString("Direct")});
        std::vector<double> values;
        for (const auto& v : g.normals)
            values.insert(values.end(), v.begin(), v.end());
        n.add("Normals", {pDoubles(values)});
        layerElements.push_back("LayerElementNormal");
    }
    if (!g.uvs.empty()) {
        Node& uv = node.add("LayerElementUV", {pInt(0)});
        uv.add("Version", {pInt(101)});
        uv.add("Name", {pString("UVMap")});
        uv.add("MappingInformationType", {pString("ByPolygonVertex")});
        uv.add("ReferenceInformationType", {pString("IndexToDirect")});
        std::vector<double> values;
        std::vector<int32_t> index;
        // The index list simply counts 0, 1, 2 and so on, because its size is read before the
        // push. UVs are therefore stored one per polygon corner, with nothing shared, although the
        // layer is declared as indexed.
        for (const auto& v : g.uvs) {
            index.push_back(int32_t(index.size()));
            values.insert(values.end(), v.begin(), v.end());
        }
        uv.add("UV", {pDoubles(values)});
        uv.add("UVIndex", {pInts(index)});
        layerElements.push_back("LayerElementUV");
    }
    {
        Node& m = node.add("LayerElementMaterial", {pInt(0)});
        m.add("Version", {pInt(101)});
        m.add("Name", {pString("")});
        std::vector<int32_t> materialSlots = {g.polygonMaterials.begin(), g.polygonMaterials.end()};
        // With no per-polygon slots, a single 0 under "AllSame" gives the whole mesh its first
        // material; otherwise the list needs one slot per polygon.
        if (materialSlots.empty()) {
            m.add("MappingInformationType", {pString("AllSame")});
            materialSlots = {0};
        } else {
            m.add("MappingInformationType", {pString("ByPolygon")});
        }
        m.add("ReferenceInformationType", {pString("IndexToDirect")});
        m.add("Materials", {pInts(materialSlots)});
        layerElements.push_back("LayerElementMaterial");
    }
    // The layer names each element written above by its type and index, so it has to be built
    // after them. TypedIndex 0 matches the 0 that each element carries as its own property. The
    // material element is there in every case, normals and UVs only when present.
    Node& layer = node.add("Layer", {pInt(0)});
    layer.add("Version", {pInt(100)});
    for (const std::string& type : layerElements) {
        Node& e = layer.add("LayerElement");
        e.add("Type", {pString(type)});
        e.add("TypedIndex", {pInt(0)});
    }
    return node;
}

Node modelNode(const Model& model, int64_t id)
{
    // A model without geometry becomes a "Null", a plain transform that can still be the parent of
    // others.
    Node node{"Model", {pLong(id), pName("Model", model.name), pString(model.hasGeometry ? "Mesh" : "Null")}, {}};
    node.add("Version", {pInt(232)});
    Node& props = node.add("Properties70");
    addVector(props, "Lcl Translation", "Lcl Translation", model.translation);
    addVector(props, "Lcl Rotation", "Lcl Rotation", model.rotation);
    addVector(props, "Lcl Scaling", "Lcl Scaling", model.scaling);
    // The geometric translation and the rotation pivot are written only when they differ from
    // zero, so ordinary models leave a reader to its defaults. The comparison is exact.
    if (model.geometricTranslation != std::array<double, 3>{0, 0, 0})
        addP(props, "GeometricTranslation", "Vector3D", "Vector", "",
             {pDouble(model.geometricTranslation[0]), pDouble(model.geometricTranslation[1]),
              pDouble(model.geometricTranslation[2])});
    if (model.rotationPivot != std::array<double, 3>{0, 0, 0})
        addP(props, "RotationPivot", "Vector3D", "Vector", "",
             {pDouble(model.rotationPivot[0]), pDouble(model.rotationPivot[1]), pDouble(model.rotationPivot[2])});
    node.add("Culling", {pString("CullingOff")});
    return node;
}

std::vector<Node> buildDocument(const Scene& scene)
{
    std::vector<Node> top;
    Node header{"FBXHeaderExtension", {}, {}};
    header.add("FBXHeaderVersion", {pInt(1003)});
    header.add("FBXVersion", {pInt(scene.version)});
    top.push_back(header);

    Node global{"GlobalSettings", {}, {}};
    global.add("Version", {pInt(1000)});
    Node& gp = global.add("Properties70");
    addP(gp, "UpAxis", "int", "Integer", "", {pInt(scene.upAxis)});
    addP(gp, "UpAxisSign", "int", "Integer", "", {pInt(scene.upAxisSign)});
    addP(gp, "FrontAxis", "int", "Integer", "", {pInt(scene.frontAxis)});
    addP(gp, "FrontAxisSign", "int", "Integer", "", {pInt(scene.frontAxisSign)});
    addP(gp, "CoordAxis", "int", "Integer", "", {pInt(scene.coordAxis)});
    addP(gp, "CoordAxisSign", "int", "Integer", "", {pInt(scene.coordAxisSign)});
    addP(gp, "OriginalUpAxis", "int", "Integer", "", {pInt(scene.upAxis)});
    addP(gp, "OriginalUpAxisSign", "int", "Integer", "", {pInt(scene.upAxisSign)});
    addP(gp, "UnitScaleFactor", "double", "Number", "", {pDouble(scene.unitScaleFactor)});
    addP(gp, "OriginalUnitScaleFactor", "double", "Number", "", {pDouble(scene.unitScaleFactor)});
    top.push_back(global);

    Node objects{"Objects", {}, {}};
    Node connections{"Connections", {}, {}};
    // Objects and connections are filled in the same pass, which keeps every id written here in
    // step with its link. A parent may come later in the list than its child, since its id follows
    // from its index alone.
    for (size_t m = 0; m < scene.models.size(); ++m) {
        const Model& model = scene.models[m];
        const int64_t modelId = kModelIdBase + int64_t(m);
        objects.children.push_back(modelNode(model, modelId));
        // A negative parent means the scene root, id 0; parent 0 is the first model, id 200000.
        const int64_t parentId = model.parent < 0 ? 0 : kModelIdBase + model.parent;
        // An "OO" connection lists the child first and the parent second. The geometry and
        // material links below keep that order, with the model as the parent.
        connections.add("C", {pString("OO"), pLong(modelId), pLong(parentId)});
        if (model.hasGeometry) {
            const int64_t geometryId = kGeometryIdBase + int64_t(m);
            objects.children.push_back(geometryNode(model, geometryId));
            connections.add("C", {pString("OO"), pLong(geometryId), pLong(modelId)});
        }
        // The links follow the order of model.materials, and the polygon material slots count in
        // that order.
        for (int material : model.materials)
            connections.add("C", {pString("OO"), pLong(kMaterialIdBase + material), pLong(modelId)});
    }
    for (size_t i = 0; i < scene.materials.size(); ++i) {
        Node material{"Material", {pLong(kMaterialIdBase + int64_t(i)), pName("Material", scene.materials[i]), pString("")}, {}};
        material.add("Version", {pInt(102)});
        material.add("ShadingModel", {pString("phong")});
        material.add("MultiLayer", {pInt(0)});
        Node& mp = material.add("Properties70");
        addP(mp, "DiffuseColor", "Color", "", "A", {pDouble(0.8), pDouble(0.8), pDouble(0.8)});
        objects.children.push_back(material);
    }
    top.push_back(objects);
    top.push_back(connections);
    return top;
}

// ---- binary ----

class BinaryWriter
{
public:
    // From version 7500 on, the three numbers in a node's header are 64 bits wide instead of 32.
    explicit BinaryWriter(int version) : wide_(version >= 7500) {}

    std::string write(const std::vector<Node>& top, int version)
    {
        // The length is given explicitly because the signature contains zero bytes, at which a
        // plain string would end. Assigning rather than appending starts the buffer at the file's
        // first byte, so buffer positions serve directly as file offsets.
        out_.assign("Kaydara FBX Binary  \0\x1a\0", 23);
        putU32(uint32_t(version));
        for (const Node& n : top)
            writeNode(n);
        writeNullRecord();
        out_.append(16, '\0'); // footer padding; readers stop at the null record
        return out_;
    }

private:
    void putU32(uint32_t v) { out_.append(reinterpret_cast<const char*>(&v), 4); }
    void putU64(uint64_t v) { out_.append(reinterpret_cast<const char*>(&v), 8); }
    void putOffset(uint64_t v) { wide_ ? putU64(v) : putU32(uint32_t(v)); }
    // Overwrites a placeholder in place without changing the buffer's size. The width must match
    // what putOffset reserved. Like the other raw copies here, it uses the machine's byte order,
    // and the format expects little-endian.
    void patchOffset(size_t at, uint64_t v)
    {
        if (wide_)
            std::memcpy(&out_[at], &v, 8);
        else {
            const uint32_t v32 = uint32_t(v);
            std::memcpy(&out_[at], &v32, 4);
        }
    }
    // A null record is a node header of zeros: three offsets and one name-length byte, so 3 * 8 +
    // 1 = 25 or 3 * 4 + 1 = 13 bytes.
    void writeNullRecord() { out_.append(wide_ ? 25 : 13, '\0'); }

    void writeProperty(const Property& p)
    {
        switch (p.kind) {
        case Property::Int: {
            out_ += 'I';
            const int32_t v = int32_t(p.i);
            out_.append(reinterpret_cast<const char*>(&v), 4);
            break;
        }
        case Property::Long:
            out_ += 'L';
            out_.append(reinterpret_cast<const char*>(&p.i), 8);
            break;
        case Property::Double:
            out_ += 'D';
            out_.append(reinterpret_cast<const char*>(&p.d), 8);
            break;
        case Property::String:
        case Property::ObjectName: {
            std::string s = p.s;
            // The separator needs its length spelled out, or it would end at its leading zero
            // byte. A model named "Box" takes 3 + 2 + 5 = 10 bytes.
            if (p.kind == Property::ObjectName)
                s += std::string("\0\x01", 2) + p.objectClass;
            out_ += 'S';
            putU32(uint32_t(s.size()));
            out_ += s;
            break;
        }
        // An array header holds the element count, an encoding of 0 for raw uncompressed data, and
        // the byte length. Three ints give 3, 0, 12 and then 12 bytes of data.
        case Property::IntArray:
            out_ += 'i';
            putU32(uint32_t(p.ints.size()));
            putU32(0);
            putU32(uint32_t(p.ints.size() * 4));
            out_.append(reinterpret_cast<const char*>(p.ints.data()), p.ints.size() * 4);
            break;
        case Property::DoubleArray:
            out_ += 'd';
            putU32(uint32_t(p.doubles.size()));
            putU32(0);
            putU32(uint32_t(p.doubles.size() * 8));
            out_.append(reinterpret_cast<const char*>(p.doubles.data()), p.doubles.size() * 8);
            break;
        }
    }

    void writeNode(const Node& n)
    {
        // The end offset and the property length are known only after the content is written, so
        // zeros hold their places. Positions are kept rather than pointers because the buffer may
        // move as it grows.
        const size_t endAt = out_.size();
        putOffset(0);
        putOffset(n.props.size());
        const size_t lengthAt = out_.size();
        putOffset(0);
        // The name length is a single byte, so a name can have at most 255 characters.
        out_ += char(n.name.size());
        out_ += n.name;
        const size_t propsStart = out_.size();
        for (const Property& p : n.props)
            writeProperty(p);
        // This is a byte count of the properties alone, whereas the end offset below is a position
        // in the file. In the narrow form, a "Version" node with one Int takes 13 header bytes, 7
        // for the name and 5 for the property: the length is 5 and the end lies 25 bytes after the
        // start.
        patchOffset(lengthAt, out_.size() - propsStart);
        // A node with children, or with no properties at all, closes a (possibly empty) nested list.
        if (!n.children.empty() || n.props.empty()) {
            for (const Node& c : n.children)
                writeNode(c);
            writeNullRecord();
        }
        // Has to come last, since the end offset covers the children and their closing null
        // record.
        patchOffset(endAt, out_.size());
    }

    bool wide_;
    std::string out_;
};

// ---- text ----

std::string formatDouble(double v)
{
    // Seventeen significant digits are enough to read back exactly the same double; 0.8 prints as
    // 0.80000000000000004.
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.17g", v);
    return buf;
}

void writeTextProperty(std::ostream& os, const Property& p, const std::string& indent)
{
    switch (p.kind) {
    case Property::Int:
    case Property::Long:
        os << p.i;
        break;
    case Property::Double:
        os << formatDouble(p.d);
        break;
    case Property::String:
        os << '"' << p.s << '"';
        break;
    case Property::ObjectName:
        os << '"' << p.objectClass << "::" << p.s << '"';
        break;
    case Property::IntArray:
    case Property::DoubleArray: {
        const size_t n = p.kind == Property::IntArray ? p.ints.size() : p.doubles.size();
        // The count comes before the values, as in "*3 {", then "a: 1,2,3". The indent passed in
        // is that of the owning node, so the closing brace lines up with the node's name.
        os << '*' << n << " {\n" << indent << "\ta: ";
        for (size_t k = 0; k < n; ++k) {
            if (k)
                os << ',';
            if (p.kind == Property::IntArray)
                os << p.ints[k];
            else
                os << formatDouble(p.doubles[k]);
        }
        os << '\n' << indent << '}';
        break;
    }
    }
}

void writeTextNode(std::ostream& os, const Node& n, const std::string& indent)
{
    os << indent << n.name << ": ";
    for (size_t k = 0; k < n.props.size(); ++k) {
        if (k)
            os << ", ";
        writeTextProperty(os, n.props[k], indent);
    }
    // The same condition as in the binary writer decides whether a block is opened, so a node with
    // neither properties nor children still gets empty braces. Without properties, the ": " after
    // the name already supplies the space before the brace.
    if (!n.children.empty() || n.props.empty()) {
        os << (n.props.empty() ? "{\n" : " {\n");
        for (const Node& c : n.children)
            writeTextNode(os, c, indent + "\t");
        os << indent << "}";
    }
    os << '\n';
}

bool writeBytes(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. If the file
    // can't be opened, the stream is already in a failed state, the write does nothing and the
    // result is false.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

} // namespace

bool writeBinary(const Scene& scene, const std::string& path)
{
    // The version goes in twice: the constructor picks the offset width from it and write puts it
    // in the file header, so both must be the same number.
    return writeBytes(path, BinaryWriter(scene.version).write(buildDocument(scene), scene.version));
}

bool writeAscii(const Scene& scene, const std::string& path)
{
    std::ostringstream os;
    // Takes the thousands and hundreds digits: 7400 gives "7.4.0" and 7500 gives "7.5.0".
    os << "; FBX " << scene.version / 1000 << '.' << scene.version / 100 % 10 << ".0 project file\n\n";
    for (const Node& n : buildDocument(scene))
        writeTextNode(os, n, "");
    return writeBytes(path, os.str());
}

} // namespace tsln::test::fbx
