// The engine's side of the shared data buffers between emulations and with an outside controlling
// program: this emulation's own buffer (set up at the deferred start-up, released by the shutdown
// tick), the link table (an input line of this emulation follows an output line of another
// emulation), the per-tick linked and externally driven inputs with their priority against the
// user's forced lines, the publication of the 248 line states and the external pacing.
//
// Priority on one line within a tick: the user's forced value (the override byte shields the
// line) over the outside program's value over a linked output: the outside program's value is
// applied after the links, so it wins over a link on the same line unless the line is forced. A
// lost link clears its line to 0, whatever the override byte.
//
// The engine calls everything here under its firmware-data lock (the worker's tick, and the link
// dialog's AddLink, RemoveLink and GetLink through the engine). The library object is this
// service's own: its joins are not shared with the view's or the dialog's.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConApp/Monitor/iocard.h"  // IO_LINE_COUNT: the 248 lines of io_port_image
#include "DvEmulateDcom.h"

// What one service pass reports for the status texts.
enum class LinkStatus { None, Active, Failed };

// One link: this emulation's input line (port, bit) follows the output line of another emulation.
struct tag_EmulationLinks {
    enum State : int32_t { kNew = 0, kConnected = 1, kLost = 2, kRemove = 3 };
    int32_t state = kNew;
    QString server;             // the computer that runs the source emulation
    QString configuration;      // the source's configuration name (the name of its buffer)
    QString output_name;        // the source's output line
    uint8_t output_offset = 0;  // that line's index in the source's buffer
    QString input_name;         // this emulation's input line
    uint8_t port = 0;           // 0-30
    uint8_t bit = 0;            // 0-7
};

class EmulationLinksService {
  public:
    // library: null gives the shared-buffer library on DDS.
    explicit EmulationLinksService(std::unique_ptr<dvdcom::EmulateDcom> library = nullptr);
    virtual ~EmulationLinksService();
    EmulationLinksService(const EmulationLinksService&) = delete;
    EmulationLinksService& operator=(const EmulationLinksService&) = delete;

    // This emulation: the computer's name and the configuration name (its buffer's name). A link
    // to this very emulation is never disconnected.
    void SetIdentity(const QString& computer_name, const QString& configuration_name);

    // The deferred start-up: CoInit, then the own buffer with the names of the 248 input and
    // output lines (empty for a line of the other kind). Failures show their message (posted to
    // the GUI thread) and the emulation runs on.
    void SetupSharedBuffers(const std::vector<QString>& input_names,
                            const std::vector<QString>& output_names);
    // The shutdown tick: the own buffer, the joins to this computer, CoUninit.
    void ReleaseSharedBuffers();

    void AddLink(const tag_EmulationLinks& link);
    void RemoveLink(const tag_EmulationLinks& link);
    bool GetLink(int index, tag_EmulationLinks* link) const;
    int LinkCount() const { return static_cast<int>(links_.size()); }
    bool links_changed() const { return links_changed_; }

    // Joins new and lost links and drops removed ones (only while the table has changed).
    void ServiceLinks();
    // Applies linked and externally driven inputs to io_port_image; sets driven[line] for every
    // line written from outside (a line the user forces, override[line] != 0, keeps its value).
    void ServiceInputs(const uint8_t override_lines[IO_LINE_COUNT], uint8_t driven[IO_LINE_COUNT],
                       LinkStatus* external_inputs, LinkStatus* links);
    // Publishes the 248 line states of io_port_image (inputs included).
    void PublishOutputs();
    // True when an outside program paces this emulation; count = the cycles to run now.
    bool GetExternalPacing(int* count);
    // Reports that the cycles of the last GetExternalPacing have been run.
    void ReportExternalTick();
    // Waits at most timeout_ms, without using the processor, for the outside program's next
    // grant or change of mode. True when there is something to take; false on the time limit or
    // when the library cannot wait (the caller then gives up its time slice instead).
    bool WaitForExternalPacing(int timeout_ms);

    dvdcom::EmulateDcom& library() { return *library_; }

  private:
    bool IsSelf(const tag_EmulationLinks& link) const;
    static bool SameSource(const tag_EmulationLinks& a, const tag_EmulationLinks& b);

    std::unique_ptr<dvdcom::EmulateDcom> library_;
    std::vector<tag_EmulationLinks> links_;
    bool links_changed_ = false;
    QString computer_name_;
    QString configuration_name_;
    int pacing_mode_ = 0;
};

// Text conversions at the library's edge (UTF-8).
std::string dcom_text(const QString& text);
