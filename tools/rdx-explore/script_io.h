#pragma once
// The comments of a schedule's script that only the explorer reads.

namespace rdxexplore::directive {

inline constexpr const char* kSeed = "seed ";
inline constexpr const char* kTestFault = "test fault ";
inline constexpr const char* kWholeLife = "the host's whole life";
inline constexpr const char* kNoDisconnectPhase = "ends without a disconnect phase";
inline constexpr const char* kAfter = "after "; // "after 7 steps": the next action's gap
inline constexpr const char* kSteps = " steps";
inline constexpr const char* kRelease = "release";    // the explorer's own Release
inline constexpr const char* kLeftOut = "left out ("; // "left out (why): line"
inline constexpr const char* kLeftOutEnd = "): ";
inline constexpr const char* kBegin = "the schedule";
inline constexpr const char* kEnd = "the schedule's end";
// Ends the lines that stand in for a release on rdxhost, which a replay passes over.
inline constexpr const char* kForRelease = "  # (release)";

} // namespace rdxexplore::directive
