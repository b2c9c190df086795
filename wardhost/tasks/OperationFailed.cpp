#include "wardhost/tasks/OperationFailed.h"

#include "OperationFailed_types.h"

// The field is narrow text in every build; the system code page is the text's own.
void ThrowOperationFailed(int32_t code, const std::string& text) {
    QarvinAV::OperationFailed failure;
    failure.code = code;
    failure.description = text;
    throw failure;
}
