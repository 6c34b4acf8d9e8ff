// The icon block that a program or library file carries at its end (layout in QVGraphicPlus.h):
// read by QVGraphicPlus.dll, written by tools/qv_stamp_version --icon. A version block
// (platform/version_resource.h) stays the last thing in the file, so both stay readable and
// stamping either one again replaces it in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_icon_block {

// Icon files larger than this are not carried (nor read back).
inline constexpr std::uint32_t max_icon_size = 16u * 1024u * 1024u;
inline constexpr std::size_t trailer_size = 20;

// The .ico bytes followed by their trailer.
std::string encode(std::string_view ico);

// The .ico bytes of the block that ends at `end` within `file`; nullopt when there is none there.
std::optional<std::string_view> decode_at(std::string_view file, std::size_t end);

// Where the file's own content ends: before a trailing version block and, after that, before
// an icon block.
std::size_t content_end(std::string_view file);

// The icon of the file at `path` (UTF-16, Windows-style): nullopt when the file is missing or
// has no valid block. Reads only the file's tail.
std::optional<std::string> read_icon(std::u16string_view path);

// Makes `ico` the file's icon, replacing an icon it had and keeping a version block at the end;
// the file is rewritten through a temporary name and keeps its permission bits. False with the
// last error set when the file cannot be read or written, or `ico` is over the size limit.
bool stamp_icon(std::u16string_view path, std::string_view ico);

}  // namespace qv_icon_block
