/*
 * Checks how FileUtilities::readTextContent decodes plain text and PDF files. Each test writes its
 * bytes through the fixture into a temporary folder and compares the returned text, or expects no
 * value. The PDFs are assembled in memory by pdfWithPages, so the tests need no stored sample
 * files.
 */
#include "BrackenCore/FileUtilities.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace bracken {
namespace {

// A minimal PDF with one page per entry; an empty entry is a page without text.
std::string pdfWithPages(const std::vector<std::string>& pages)
{
    std::vector<std::string> objects;
    std::string kids;
    // Objects 1 to 3 are the catalog, the page tree and the font. Page i is then object 4 + 2i and
    // its content 5 + 2i, so two pages use 4 to 7. The push order below must keep to this
    // numbering.
    const std::size_t firstPage = 4;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(firstPage + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The text goes into a PDF string literal unescaped, so entries must not contain
        // backslashes or unbalanced parentheses.
        const std::string content = pages[i].empty() ? "" : "BT /F1 12 Tf 20 100 Td (" + pages[i] + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " +
                          std::to_string(firstPage + 2 * i + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The cross-reference table needs the byte position where each object begins, so it is
        // taken before the object is appended. The first is 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The extra entry is object 0, the head of the free list that the format requires.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        const std::string digits = std::to_string(offset);
        // Offsets are padded to ten digits, 9 becoming "0000000009", which makes each entry
        // exactly 20 bytes as the format demands.
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

class FileUtilitiesTest : public ::testing::Test {
protected:
    platform::TemporaryDirectory folder{"file-utilities"};

    std::filesystem::path write(const std::string& name, const std::string& bytes) const
    {
        const auto path = folder / name;
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned. Binary mode keeps them unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(FileUtilitiesTest, ReadsTextAsUtf8ThenLatin1)
{
    EXPECT_EQ(FileUtilities::readTextContent(write("notes.txt", "caf\xC3\xA9\n")), "caf\xC3\xA9\n");
    // A lone E9 is not valid UTF-8, so it is read as Latin-1 and comes back as the two-byte UTF-8
    // form.
    EXPECT_EQ(FileUtilities::readTextContent(write("latin.txt", "caf\xE9")), "caf\xC3\xA9");
    // These bytes would encode the surrogate U+D800, which UTF-8 forbids, so each byte is
    // converted separately as Latin-1.
    EXPECT_EQ(FileUtilities::readTextContent(write("surrogate.txt", "\xED\xA0\x80")), "\xC3\xAD\xC2\xA0\xC2\x80");
    EXPECT_FALSE(FileUtilities::readTextContent(write("empty.txt", "")));
    EXPECT_FALSE(FileUtilities::readTextContent(folder / "missing.txt"));
}

TEST_F(FileUtilitiesTest, ReadsThePagesOfAPdf)
{
    // The upper-case extension must still select PDF reading, and the page without text must not
    // leave an empty line between the others.
    EXPECT_EQ(FileUtilities::readTextContent(write("doc.PDF", pdfWithPages({"First page", "", "Third page"}))),
              "First page\nThird page");
    EXPECT_FALSE(FileUtilities::readTextContent(write("blank.pdf", pdfWithPages({""}))));
    EXPECT_FALSE(FileUtilities::readTextContent(write("broken.pdf", "not a pdf at all")));
    // Read as a document, not as text, whatever its bytes say.
    EXPECT_FALSE(FileUtilities::readTextContent(write("text.pdf", "plain words")));
}

} // namespace
} // namespace bracken
