#include "host/emulation_links_service.h"

#include "platform/debug_trace.h"

void NoLinkLibrary::SetupSharedBuffers(const QString&) {
    Debug_Print(QStringLiteral("EmulationLinksService - no link library, no shared data buffer."));
}

void NoLinkLibrary::ReleaseSharedBuffers() {}

void NoLinkLibrary::ServiceInputs(const uint8_t*, uint8_t*, LinkStatus* external_inputs, LinkStatus* links) {
    *external_inputs = LinkStatus::None;
    *links = LinkStatus::None;
}

void NoLinkLibrary::PublishOutputs() {}

bool NoLinkLibrary::GetExternalPacing(int* count) {
    *count = 0;
    return false;
}

void NoLinkLibrary::ReportExternalTick() {}
