#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsln {

// An image imported into the project, held by value in the project's list of images.
// Nothing in the model modifies an asset once it is made.
struct ImageAsset
{
    uint32_t id = 0;            // unique within the project, from 1; 0 never names an image
    std::string name;           // UTF-8 display name
    int32_t width = 0;          // pixels, as the reader reported at import
    int32_t height = 0;
    std::vector<uint8_t> bytes; // the imported file exactly as read, never re-encoded
    bool alpha = false;         // offered as a brush alpha
    bool sessionOnly = false;   // kept in a saved document only while a texture reference names it

    bool operator==(const ImageAsset&) const = default;
};

} // namespace tsln
