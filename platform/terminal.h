// platform/terminal.h
// What reaches a person's terminal on standard error: whether it is a terminal at all, so that
// progress is shown only to a person watching, and text made safe to show there.
#pragma once
#include <string>
#include <string_view>

bool terminal_stderr();

// `bytes` as they may be written to a terminal: each byte below 0x20, 0x7F, each byte of 0x80 or
// more that is not part of a valid UTF-8 sequence, and both bytes of a C1 control (U+0080 to
// U+009F, which some terminals obey as escapes) are shown as \xNN with two lower-case hex digits;
// every other byte stays as it is.
std::string terminal_escape(std::string_view bytes);
