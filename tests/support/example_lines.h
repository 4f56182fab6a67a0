// The I/O line numbers of the example junctions (logical = physical), as examples/junctions/*.txt
// lays them out and their .3IN files name them.
#pragma once

namespace example_lines {

// The example junction, and the junctions built on it (bus_priority, lamp_switch, light_rail,
// mova): "Phase A detector", "Phase B detector", "Phase C push button".
constexpr int DETECTOR_A = 0;
constexpr int DETECTOR_B = 1;
constexpr int PUSH_BUTTON_C = 2;

// bus_priority: "Bus detector B", "Emergency vehicle A".
constexpr int BUS_B = 3;
constexpr int EMERGENCY_A = 4;

// light_rail: the tram's detectors, "Tram prepare" to "Tram cancel".
constexpr int PREPARE = 3;
constexpr int ADVANCE = 4;
constexpr int AT_STOPLINE = 5;
constexpr int CLEARED = 6;
constexpr int CANCEL = 7;

// The pedestrian crossings: line 0 is their phase A vehicle detector, line 1 the push button of
// their phase B.
namespace pelican {
constexpr int DETECTOR_A = 0;
constexpr int PUSH_BUTTON = 1;
constexpr int CONTINUOUS_PED_DEMAND = 2;
constexpr int CONTINUOUS_VEHICLE_EXTENSION = 3;
}  // namespace pelican

namespace puffin {
constexpr int DETECTOR_A = 0;
constexpr int PUSH_BUTTON = 1;
constexpr int KERBSIDE = 2;
constexpr int ON_CROSSING = 3;
}  // namespace puffin

}  // namespace example_lines
