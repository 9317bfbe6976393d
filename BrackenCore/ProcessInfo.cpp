/*
 * Answers a small set of system-control names from Linux sources and caches the answers.
 * stringFromSysctl reads the source anew on each call, either the DMI product name or
 * /proc/cpuinfo, while the named accessors each keep their first result in a static. The core and
 * thread counts rest on cpuInfoBlocks, which splits /proc/cpuinfo into one map per processor.
 */
#include "BrackenCore/ProcessInfo.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace bracken::ProcessInfo {

namespace {

std::string upToNulAndLineEnd(std::string text)
{
    // The cut at the NUL comes first, so line ends just before it are stripped as well.
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A file that cannot be opened yields an empty string, because the failed stream reads as already
// at its end.
std::string fileContents(const char* path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The value of the first "key : value" line of /proc/cpuinfo with that key.
std::string cpuInfoField(std::string_view key)
{
    std::ifstream stream("/proc/cpuinfo");
    std::string line;
    while (std::getline(stream, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // This view points into line and is valid only until the next getline. Keys are padded
        // before the colon, as in "model name\t: X", so the padding is trimmed before comparing.
        std::string_view name(line.data(), colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (name != key) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        // A key without a value has no position to cut from, and substr with npos would throw.
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

// The "key : value" pairs of /proc/cpuinfo, one map per processor block.
std::vector<std::map<std::string, std::string>> cpuInfoBlocks()
{
    // Starting with one empty block keeps blocks.back() valid from the first line on.
    std::vector<std::map<std::string, std::string>> blocks(1);
    std::ifstream stream("/proc/cpuinfo");
    std::string line;
    while (std::getline(stream, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            // Several separator lines in a row open only one new block.
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        const auto value = line.find_first_not_of(" \t", colon + 1);
        blocks.back().emplace(std::move(name), value == std::string::npos ? std::string() : line.substr(value));
    }
    // Removes the empty block left after a final blank line and blocks that describe no processor,
    // so the size equals the processor count.
    std::erase_if(blocks, [](const auto& block) { return !block.contains("processor"); });
    return blocks;
}

std::size_t threadCount()
{
    const auto blocks = cpuInfoBlocks();
    if (!blocks.empty()) return blocks.size();
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; the result is then 1, so the count is never zero.
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

// Distinct (package, core) pairs; processors that report no topology count one core each.
std::size_t coreCount()
{
    const auto blocks = cpuInfoBlocks();
    std::set<std::pair<std::string, std::string>> cores;
    for (const auto& block : blocks) {
        const auto package = block.find("physical id");
        const auto core = block.find("core id");
        // A single processor without topology switches the whole result to the thread count.
        if (package == block.end() || core == block.end()) return threadCount();
        // The package is part of the pair because core ids can repeat across packages. Eight
        // processors on one package with core ids 0 to 3, each seen twice, give 4.
        cores.emplace(package->second, core->second);
    }
    return cores.empty() ? threadCount() : cores.size();
}

} // namespace

std::string stringFromSysctl(std::string_view name)
{
    if (name == "hw.model") return upToNulAndLineEnd(fileContents("/sys/class/dmi/id/product_name"));
    if (name == "machdep.cpu.brand_string") return cpuInfoField("model name");
    if (name == "machdep.cpu.vendor") return cpuInfoField("vendor_id");
    if (name == "machdep.cpu.family") return cpuInfoField("cpu family");
    if (name == "machdep.cpu.core_count") return std::to_string(coreCount());
    if (name == "machdep.cpu.thread_count") return std::to_string(threadCount());
    return {};
}

const std::string& processor()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together. The accessors below work the same way.
    static const std::string value = stringFromSysctl("machdep.cpu.brand_string");
    return value;
}

const std::string& cores()
{
    static const std::string value = stringFromSysctl("machdep.cpu.core_count");
    return value;
}

const std::string& threads()
{
    static const std::string value = stringFromSysctl("machdep.cpu.thread_count");
    return value;
}

const std::string& family()
{
    static const std::string value = stringFromSysctl("machdep.cpu.family");
    return value;
}

const std::string& vendor()
{
    static const std::string value = stringFromSysctl("machdep.cpu.vendor");
    return value;
}

const std::string& hwModel()
{
    static const std::string value = stringFromSysctl("hw.model");
    return value;
}

} // namespace bracken::ProcessInfo
