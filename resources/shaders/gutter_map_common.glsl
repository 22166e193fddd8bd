// The gutter map of a texture set: one 32-bit word per canvas texel naming the texel a dilation copies
// into it. Bits 0-12 hold the column and bits 13-25 the row of the nearest island texel that the jump
// flood found; bit 31 is set when there is none (always on island texels, which no dilation writes).
// Bits 26-30 hold the rim source of a texel on the conservative rim of an island: 0 for none, else
// 1 + (dy + 2) * 5 + (dx + 2) for the offset of the nearest island texel within two texels, which rim
// completion copies in place of the flood's texel.

const uint kGutterNoFlood = 0x80000000u;

bool gutterHasFlood(uint word)
{
    return (word & kGutterNoFlood) == 0u;
}

ivec2 gutterFloodSource(uint word)
{
    return ivec2(int(word & 0x1FFFu), int((word >> 13) & 0x1FFFu));
}

int gutterRimCode(uint word)
{
    return int((word >> 26) & 31u);
}

ivec2 gutterRimOffset(int code)
{
    int k = code - 1;
    return ivec2(k % 5 - 2, k / 5 - 2);
}

// The texel a gather copies into texel c with map word `word`: the rim source when `rim` is on and the
// texel has one, else the flood's nearest island texel; false when the gather leaves c alone.
bool gutterGatherSource(uint word, ivec2 c, bool rim, out ivec2 source)
{
    int code = gutterRimCode(word);
    source = c;
    if (rim && code != 0)
        source = c + gutterRimOffset(code);
    else if (gutterHasFlood(word))
        source = gutterFloodSource(word);
    else
        return false;
    return true;
}

uint gutterPack(bool hasFlood, uvec2 flood, int rimCode)
{
    uint word = hasFlood ? ((flood.x & 0x1FFFu) | ((flood.y & 0x1FFFu) << 13)) : kGutterNoFlood;
    return word | (uint(rimCode) << 26);
}
