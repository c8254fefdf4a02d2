// platform/terminal.h
// Whether standard error is a terminal, so that progress is shown only to a person watching.
#pragma once

bool terminal_stderr();
