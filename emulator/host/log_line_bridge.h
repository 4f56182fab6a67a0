// The firmware log's lines on their way to the log viewer. The firmware hands every line to
// log_bridge_post (host_hooks.post_log_line), on the worker, or on the GUI thread while a
// configuration loads. The bridge only copies the line into its queue and, when a delivery is due,
// asks the receiver to post one to its own thread; the lines are shown there alone, so the worker
// never reaches a window. The queue and its flags are kept under the bridge's own lock.
//
// One delivery is outstanding at a time and takes every line queued by then. While lines keep
// coming, the receiver looks for more at intervals after a delivery (a batch) instead of being
// woken for each one, so a busy firmware costs the worker no wake-up of the GUI thread per line;
// the first line after a quiet spell is posted at once. A line posted on the receiver's own
// thread is delivered by the next pass of its event loop. Where the display refresh delivers the
// lines (by_refresh), a line from another thread is posted by no one: the next refresh takes it.
#pragma once

#include <QStringList>

class LogLineReceiver {
  public:
    // Whether the calling thread is the receiver's.
    virtual bool OnReceiverThread() const = 0;
    // Posts a delivery to the receiver's thread, which calls log_bridge_take_delivery; never
    // waits.
    virtual void PostDelivery() = 0;

  protected:
    ~LogLineReceiver() = default;
};

// The most lines a delivery hands over: as many as the log viewer keeps. While the receiver's
// thread is held up (a loaded machine, a long save) the worker goes on logging, at tens of
// thousands of cycles a second many lines each second; the queue then keeps the newest lines,
// up to a quarter more than this, and drops the oldest, which the viewer would drop at once on
// taking them (the log file keeps every line). So the queue never grows with the time the
// receiver is held up.
constexpr qsizetype kLogBridgeMaxLines = 100000;

// Queues the line for the receiver (nothing when there is none).
void log_bridge_post(const char* line);
// Makes receiver the one that gets the lines, with an empty queue (null detaches); installs
// log_bridge_post as the firmware's log bridge when there is a receiver.
void log_bridge_attach(LogLineReceiver* receiver, bool by_refresh);
// Detaches receiver when it is the one attached.
void log_bridge_detach(LogLineReceiver* receiver);
LogLineReceiver* log_bridge_receiver();
// A posted delivery, on the receiver's thread: takes the queued lines; *arm says whether the
// receiver is to look again after a batch interval. False when receiver is no longer attached.
bool log_bridge_take_delivery(LogLineReceiver* receiver, QStringList* lines, bool* arm);
// A look after a batch interval: takes the queued lines; the receiver looks again while a look
// finds some. False when receiver is no longer attached.
bool log_bridge_take_batch(LogLineReceiver* receiver, QStringList* lines);
// Takes every queued line (the display refresh).
void log_bridge_take_all(QStringList* lines);
// The lines queued now.
qsizetype log_bridge_queued();
