/*
 * Defines the constructor and destructor of the abstract document interface.
 */
#include "viewport/UvViewDocument.h"

namespace tsln {

UvViewDocument::UvViewDocument(QObject* parent) : QObject(parent) {}

UvViewDocument::~UvViewDocument() = default;

} // namespace tsln
