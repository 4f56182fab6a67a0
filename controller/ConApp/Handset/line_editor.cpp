#include "ConApp/Handset/line_editor.h"

void HANSET_INIT(int line) {
    (void)line;
}
