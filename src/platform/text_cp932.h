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

class IPrompter;

// Converts UTF-8 text to code page 932 bytes. Returns nullopt when the text is not
// valid UTF-8 or holds a character that code page 932 cannot hold (an emoji, most
// accented letters outside the JIS sets): nothing is ever dropped or replaced silently.
std::optional<std::string> Utf8ToCp932(std::string_view utf8);

// Converts text that was shown from `original` (code page 932 bytes) back to bytes. Some
// characters have two or three codes in code page 932 (NEC row 13, the NEC-selected IBM
// extensions and the IBM extensions hold the same characters); Utf8ToCp932 writes one
// of them. Here the text the original reads as gives back the original bytes unchanged,
// and in an edited text each character that occurs in the original gets the code it has
// there. Fails as Utf8ToCp932 does.
std::optional<std::string> Utf8ToCp932Keeping(std::string_view utf8, std::string_view original);

// Converts code page 932 bytes to UTF-8. Never fails: every byte (or byte pair) that is
// not valid code page 932 becomes U+FFFD. The caller keeps the original bytes when it
// must write them back unchanged.
std::string Cp932ToUtf8(std::string_view cp932);

// True when the C library's converter for code page 932 is there, both ways. Without
// it every file text would be wrong (settings keys unreadable, labels written in UTF-8),
// so the window program and the tools that read or write files check it first.
bool Cp932Available();

// What to tell the user when Cp932Available() is false: which converter is missing and
// which module and package provide it (one line, no line end).
std::string Cp932MissingMessage();

// At the start of a program, before any file is read or written: when the converter is
// missing, tells the user ("<program>: <message>" on standard error, and as an error
// box through the prompter when one is given) and returns false; the program then stops.
bool RequireCp932(std::string_view program, IPrompter* prompter = nullptr);

// For tests: the name under which the converter is asked for (an unknown name makes it
// missing). Null restores "CP932". Set it before any conversion runs.
void SetCp932ConverterName(const char* name);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view text);

} // namespace kivalo
