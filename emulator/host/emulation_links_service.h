// The engine's side of the shared data buffers between emulations and with an outside controlling
// program: buffer set-up and release, linked and externally driven inputs, published outputs and
// external pacing. The engine calls these under its firmware-data lock on the worker thread.
#pragma once

#include <QString>

#include <cstdint>

#include "ConApp/Monitor/iocard.h"  // IO_LINE_COUNT: the 248 lines of io_port_image

// What one service pass reports for the status texts.
enum class LinkStatus { None, Active, Failed };

class EmulationLinksService {
  public:
    virtual ~EmulationLinksService() = default;
    // The deferred start-up: sets up this emulation's own buffer, named after the configuration.
    virtual void SetupSharedBuffers(const QString& configuration_name) = 0;
    // The shutdown tick: releases the own buffer and every joined one.
    virtual void ReleaseSharedBuffers() = 0;
    // Applies linked and externally driven inputs to io_port_image; sets driven[line] for every
    // line written from outside (a line the user forces, override[line] != 0, keeps its value).
    virtual void ServiceInputs(const uint8_t override_lines[IO_LINE_COUNT], uint8_t driven[IO_LINE_COUNT],
                               LinkStatus* external_inputs, LinkStatus* links) = 0;
    // Publishes the 248 line states of io_port_image.
    virtual void PublishOutputs() = 0;
    // True when an outside program paces this emulation; count = the cycles it grants now.
    virtual bool GetExternalPacing(int* count) = 0;
    // Reports that the granted cycles have been run.
    virtual void ReportExternalTick() = 0;
};

// Used while no link library is built in: no buffer, no link, no outside program; the emulation
// runs on user pacing.
class NoLinkLibrary : public EmulationLinksService {
  public:
    void SetupSharedBuffers(const QString& configuration_name) override;
    void ReleaseSharedBuffers() override;
    void ServiceInputs(const uint8_t override_lines[IO_LINE_COUNT], uint8_t driven[IO_LINE_COUNT],
                       LinkStatus* external_inputs, LinkStatus* links) override;
    void PublishOutputs() override;
    bool GetExternalPacing(int* count) override;
    void ReportExternalTick() override;
};
