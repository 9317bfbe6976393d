/*
 * Round-trips small safetensors files through a scratch folder. One test writes with
 * SafetensorsWriter and reads with SafetensorsFile, so the two are held to the same layout. The
 * others lay the bytes out by hand with writeRaw, because they need headers that disagree with
 * their data or describe no elements. A damaged file has to fail while SafetensorsFile is being
 * constructed, before a tensor is asked for.
 */
#include "Platform/CoreML/Whisper/SafetensorsFile.hpp"
#include "Platform/CoreML/Whisper/SafetensorsWriter.hpp"
#include "Platform/Foundation/Float16.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Writes the header length as eight bytes, lowest first, then the header, then dataBytes zeros. A
// 300-byte header (0x12C) starts with 2C 01 and six zero bytes. Header and data are not compared,
// so a case can make them disagree.
void writeRaw(const fs::path& path, const std::string& header, std::size_t dataBytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>((header.size() >> (8 * i)) & 0xFF));
    out << header << std::string(dataBytes, '\0');
}

TEST(SafetensorsFile, ReadsWhatTheWriterWroteInBothPrecisions)
{
    TemporaryDirectory scratch("safetensors");
    // 65504 is the largest finite float16, while 1e-3 and 0.1 have no exact float16: the F16 pass
    // therefore meets rounding, and the F32 pass must return the values unchanged.
    const std::vector<float> a{1.0f, -2.5f, 3.25f, 1e-3f, 65504.0f, 0.1f};
    const std::vector<float> b{7.0f};
    for (const std::string dtype : {"F32", "F16"}) {
        const fs::path file = scratch / (dtype + ".safetensors");
        // Tensors are appended in the order they are declared here, and finish() comes before the
        // file is opened for reading.
        SafetensorsWriter writer(file, {{"a", {2, 3}}, {"b", {1}}}, dtype);
        writer.append(a);
        writer.append(b);
        writer.finish();
        const SafetensorsFile read(file);
        EXPECT_EQ(read.entry("a").shape, (std::vector<std::int64_t>{2, 3}));
        const auto values = read.readFloat32("a");
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(values[i], dtype == "F32" ? a[i] : Float16(a[i]).toFloat()) << dtype << " " << i;
        }
        EXPECT_EQ(read.readFloat32("b"), b);
        EXPECT_FALSE(read.contains("c"));
    }
}

TEST(SafetensorsFile, MalformedFilesFailNamingTheFile)
{
    TemporaryDirectory scratch("safetensors-bad");
    struct Case {
        const char* what;
        std::string header;
        std::size_t dataBytes;
    };
    // Apart from the broken JSON, each header parses far enough to break a rule of its own. Shape
    // [3] in F32 needs 12 bytes where the offsets span 16. 4294967296 squared times 4 is 2^66,
    // which is 0 in 64 bits and would match the empty range [0,0] if the product were not checked
    // for overflow.
    const std::vector<Case> cases{
        {"header not JSON", "{not json", 0},
        {"tensor beyond the data", R"({"w":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", 8},
        {"size disagrees with the shape", R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,16]}})", 16},
        {"unknown dtype", R"({"w":{"dtype":"I64","shape":[2],"data_offsets":[0,16]}})", 16},
        {"offsets reversed", R"({"w":{"dtype":"F16","shape":[0],"data_offsets":[8,0]}})", 16},
        {"negative dimension", R"({"w":{"dtype":"F32","shape":[-1],"data_offsets":[0,0]}})", 0},
        {"shape whose byte count wraps to zero",
         R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,0]}})", 0},
        {"dimension that is no whole number", R"({"w":{"dtype":"F32","shape":[1.5],"data_offsets":[0,4]}})", 4},
        {"shape that is no list", R"({"w":{"dtype":"F32","shape":1,"data_offsets":[0,4]}})", 4},
        {"header nested deeper than any",
         "{\"__metadata__\":" + std::string(100000, '[') + std::string(100000, ']') + "}", 0},
    };
    for (const Case& c : cases) {
        const fs::path file = scratch / "bad.safetensors";
        writeRaw(file, c.header, c.dataBytes);
        try {
            const SafetensorsFile read(file);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& error) {
            // An exception of another type is not caught here and fails the test as well.
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    // A header length larger than the file itself.
    const fs::path file = scratch / "short.safetensors";
    {
        std::ofstream out(file, std::ios::binary);
        // The explicit length keeps the zero bytes, at which a plain C string would end. The
        // header claims 4294967295 bytes in a file of ten.
        out << std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00{}", 10);
    }
    EXPECT_THROW(SafetensorsFile{file}, std::runtime_error);
}

TEST(SafetensorsFile, ATensorOfNoElementsReadsAsEmpty)
{
    TemporaryDirectory scratch("safetensors-empty");
    const fs::path file = scratch / "empty.safetensors";
    // 0 × 3 elements take no bytes, so here the empty range [0,0] is valid.
    writeRaw(file, R"({"w":{"dtype":"F16","shape":[0,3],"data_offsets":[0,0]}})", 0);
    const SafetensorsFile read(file);
    EXPECT_EQ(read.entry("w").shape, (std::vector<std::int64_t>{0, 3}));
    EXPECT_TRUE(read.readFloat32("w").empty());
}

} // namespace
} // namespace platform
