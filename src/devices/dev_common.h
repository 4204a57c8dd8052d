// Helpers shared by the device built-ins (pipes, serial ports, sockets, SQL): errors
// carrying a text. Text, array and wait helpers are the machine's own (vm/text.h,
// vm/array_util.h, vm/wait.h).
#pragma once
#include <cstdint>
#include <string>


namespace dev {

// Raises code with text as the error's message (no text: a plain raise).
[[noreturn]] void raise_with_text(int32_t code, const std::string& text);

}  // namespace dev
