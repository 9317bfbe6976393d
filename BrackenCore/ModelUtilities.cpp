/*
 * Locates model files on disk and reads dimensions from a loaded model's description. The
 * detectModelURL overloads differ in how far they search: a fixed name in one folder, a fixed name
 * in the whole tree, or whatever model one folder contains. Both dimension lookups share one
 * helper and differ only in the feature table they pass to it.
 */
#include "BrackenCore/ModelUtilities.hpp"

namespace bracken::ModelUtilities {

namespace {

namespace fs = std::filesystem;

fs::path packageModelFile(const fs::path& package)
{
    // Lookup by name tests this inner file, so a package folder without it does not count as a
    // model.
    return package / "Data" / "com.apple.CoreML" / "model.mlmodel";
}

bool fileExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<std::int64_t> dimension(const platform::MLModelDescription::Descriptions& features,
                                      const std::string& name, int position)
{
    const auto found = features.find(name);
    if (found == features.end()) return std::nullopt;
    const auto& feature = found->second;
    if (feature.type != platform::MLFeatureType::multiArray || !feature.multiArrayConstraint) return std::nullopt;
    const auto& shape = feature.multiArrayConstraint->shape;
    // For a shape of {1, 80, 3000}, position 2 gives 3000, while -1 and 3 give nothing.
    if (position < 0 || static_cast<std::size_t>(position) >= shape.size()) return std::nullopt;
    return shape[static_cast<std::size_t>(position)];
}

} // namespace

fs::path detectModelURL(const fs::path& folder, const std::string& name)
{
    const fs::path compiled = folder / (name + ".mlmodelc");
    const fs::path package = packageModelFile(folder / (name + ".mlpackage"));
    return fileExists(package) && !fileExists(compiled) ? package : compiled;
}

fs::path detectModelURL(const fs::path& folder, const std::string& name, bool recursive)
{
    if (!recursive) return detectModelURL(folder, name);
    const fs::path compiled = folder / (name + ".mlmodelc");
    // The direct child is tested first because the order of a recursive walk is unspecified and a
    // deeper match could otherwise win.
    if (fileExists(compiled)) return compiled;
    const std::string wanted = name + ".mlmodelc";
    std::error_code error;
    // increment(error) replaces ++, which would throw. A failure to open the folder or to advance
    // ends the search and falls back to the compiled path.
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename() == wanted) return entry->path();
    }
    return compiled;
}

std::optional<fs::path> detectModelURL(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) return std::nullopt;
    std::optional<fs::path> firstPackage;
    for (const auto& entry : listing) {
        const auto extension = entry.path().extension();
        // A compiled model wins at once, even if a package was listed before it.
        if (extension == ".mlmodelc") return entry.path();
        // Only remembered as a fallback; the inner file is not checked for existence here.
        if (extension == ".mlpackage" && !firstPackage) firstPackage = packageModelFile(entry.path());
    }
    return firstPackage;
}

std::optional<std::int64_t> getModelInputDimension(const std::shared_ptr<const platform::MLModel>& model,
                                                   const std::string& name, int position)
{
    if (!model) return std::nullopt;
    return dimension(model->modelDescription().inputDescriptionsByName, name, position);
}

std::optional<std::int64_t> getModelOutputDimension(const std::shared_ptr<const platform::MLModel>& model,
                                                    const std::string& name, int position)
{
    if (!model) return std::nullopt;
    return dimension(model->modelDescription().outputDescriptionsByName, name, position);
}

} // namespace bracken::ModelUtilities
