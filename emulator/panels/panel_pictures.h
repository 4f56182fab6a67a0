// The small pictures of the panels, drawn by the program: the heart beat of the status window, the
// face of the stop-watch and the loop-detector and push-button pictures of the I/O pictures.
#pragma once

#include <QImage>
#include <QSize>

inline constexpr int kHeartStopped = 238;
inline constexpr int kHeartFirst = 239;
inline constexpr int kHeartLast = 242;
inline constexpr int kHeartSize = 34;

// The heart-beat picture of that number: 238 a grey, still heart (lamps off or failure mode),
// 239-242 the four phases of a beating red heart. Another number gives an empty picture.
QImage heart_beat_picture(int number);
// The stop-watch's background: a watch face with its two push buttons, split/reset on the left and
// start/stop on the right.
QImage stop_watch_face(QSize size);

inline constexpr int kIoPictureCount = 13;
inline constexpr int kIoPictureMoving = 4;
// The I/O picture of that index (0-12): loop or button, active or inactive, plain, driven (+5) or
// overridden (+9); 4 the picture being moved. Another index gives an empty picture.
QImage io_picture(int index, QSize size);
