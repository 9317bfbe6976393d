#pragma once

#include <string>
#include <string_view>

namespace bracken::ProcessInfo {

// The kernel's value for a system-control name, as text up to the first NUL; empty for an
// unknown name. Linux has no such names, so the few the engine reads are answered from their
// Linux counterparts: "hw.model" from the DMI product name, "machdep.cpu.brand_string",
// "machdep.cpu.vendor" and "machdep.cpu.family" from /proc/cpuinfo, and the core and thread
// counts ("machdep.cpu.core_count", "machdep.cpu.thread_count") counted from /proc/cpuinfo as
// decimal text ("8"). Every other name is unknown.
std::string stringFromSysctl(std::string_view name);

// Read once on first use and kept for the life of the process.
const std::string& processor(); // "machdep.cpu.brand_string"
const std::string& cores();     // "machdep.cpu.core_count": physical cores
const std::string& threads();   // "machdep.cpu.thread_count": logical processors
const std::string& vendor();    // "machdep.cpu.vendor"
const std::string& family();    // "machdep.cpu.family": empty where the processor reports none
const std::string& hwModel();   // "hw.model"

} // namespace bracken::ProcessInfo
