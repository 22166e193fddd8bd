/*
 * Hands the parent to QObject, which deletes the notifier with it.
 */
#include "model/DocumentNotifier.h"

namespace tsln {

DocumentNotifier::DocumentNotifier(QObject* parent) : QObject(parent) {}

} // namespace tsln
