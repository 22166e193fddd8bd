/*
 * Gives the abstract tab source its out-of-line constructor and defaulted destructor.
 */
#include "viewport/ChannelTabsDocument.h"

namespace tsln {

ChannelTabsDocument::ChannelTabsDocument(QObject* parent) : QObject(parent) {}

ChannelTabsDocument::~ChannelTabsDocument() = default;

} // namespace tsln
