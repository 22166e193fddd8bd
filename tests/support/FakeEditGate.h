#pragma once

#include "panels/kit/EditGate.h"

namespace tsln::test {

// An edit gate whose reasons to wait the test sets directly (EditGate::EditBlock bits).
struct FakeEditGate : EditGate
{
    unsigned blocks = kEditFree;
    unsigned editBlocks() const override { return blocks; }
};

} // namespace tsln::test
