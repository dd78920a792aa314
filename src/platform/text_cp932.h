// Text conversion between UTF-8 (the program's own texts, the window, the tools) and
// code page 932 (the bytes of the results and settings files and of the record fields
// that hold file bytes: subject name, font name, settings pairs).
//
// The conversion is the Windows flavour of Shift-JIS (code page 932), not plain
// Shift-JIS: "～" U+FF5E is 0x81 0x60 and 0x5C is the backslash.
//
// Folding. Linux input methods produce a few characters that code page 932 holds only
// as their Windows look-alikes. Utf8ToCp932 folds them on purpose, so that what the
// operator typed can be stored:
//   〜 U+301C WAVE DASH          -> ～ U+FF5E (0x81 0x60)
//   − U+2212 MINUS SIGN          -> － U+FF0D (0x81 0x7C)
//   ‖ U+2016 DOUBLE VERTICAL LINE -> ∥ U+2225 (0x81 0x61)
//   ¬ U+00AC NOT SIGN            -> ￢ U+FFE2 (0x81 0xCA)
// Reading back gives the look-alike (U+FF5E, U+FF0D, U+2225, U+FFE2).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivalo {

// Converts UTF-8 text to code page 932 bytes. Returns nullopt when the text is not
// valid UTF-8 or holds a character that code page 932 cannot hold (an emoji, most
// accented letters outside the JIS sets): nothing is ever dropped or replaced silently.
std::optional<std::string> Utf8ToCp932(std::string_view utf8);

// Converts code page 932 bytes to UTF-8. Never fails: every byte (or byte pair) that is
// not valid code page 932 becomes U+FFFD. The caller keeps the original bytes when it
// must write them back unchanged.
std::string Cp932ToUtf8(std::string_view cp932);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view text);

} // namespace kivalo
