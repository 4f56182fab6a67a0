// Special conditioning interpreter.
// Not built yet: the entry that input processing calls once per 200 ms.
#pragma once

void run_special_conditioning();
