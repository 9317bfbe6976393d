#include "BrackenCore/ProcessInfo.hpp"

#include <fstream>
#include <iterator>

namespace bracken::ProcessInfo {

namespace {

std::string upToNulAndLineEnd(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string fileContents(const char* path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The value of the first "key : value" line of /proc/cpuinfo with that key.
std::string cpuInfoField(std::string_view key) {
    std::ifstream stream("/proc/cpuinfo");
    std::string line;
    while (std::getline(stream, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view name(line.data(), colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (name != key) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

} // namespace

std::string stringFromSysctl(std::string_view name) {
    if (name == "hw.model") return upToNulAndLineEnd(fileContents("/sys/class/dmi/id/product_name"));
    if (name == "machdep.cpu.brand_string") return cpuInfoField("model name");
    if (name == "machdep.cpu.vendor") return cpuInfoField("vendor_id");
    return {};
}

const std::string& processor() {
    static const std::string value = stringFromSysctl("machdep.cpu.brand_string");
    return value;
}

const std::string& vendor() {
    static const std::string value = stringFromSysctl("machdep.cpu.vendor");
    return value;
}

const std::string& hwModel() {
    static const std::string value = stringFromSysctl("hw.model");
    return value;
}

} // namespace bracken::ProcessInfo
