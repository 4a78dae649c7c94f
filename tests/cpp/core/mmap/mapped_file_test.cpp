/*
 * Maps files by raw descriptor and checks the result for an empty file, a file with text and a
 * descriptor that is not open. Memory files are used, so the tests need no path on disk.
 */
#include "core/mmap/mapped_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/io/file_handle.hpp"

namespace korvalin::core {
namespace {

// mmap refuses a length of zero, so an empty file gives a successful but empty result that holds
// no descriptor, shown as -1.
TEST(MappedFile, EmptyFileMapsNothing) {
    auto file = FileHandle::memory_file();
    ASSERT_TRUE(file.has_value());
    auto mapped = MappedFile::map_file_unchecked(file->fd());
    ASSERT_TRUE(mapped.has_value());
    EXPECT_TRUE(mapped->empty());
    EXPECT_EQ(mapped->size(), 0u);
    EXPECT_EQ(mapped->descriptor(), -1);
}

TEST(MappedFile, MapsTheWholeFileAndOwnsADuplicateDescriptor) {
    auto file = FileHandle::memory_file();
    ASSERT_TRUE(file.has_value());
    const std::string text = "HEADER    mapped\n";
    ASSERT_TRUE(file->write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).has_value());
    auto mapped = MappedFile::map_file_unchecked(file->fd());
    ASSERT_TRUE(mapped.has_value());
    file->close();  // the mapping keeps its own descriptor
    ASSERT_EQ(mapped->size(), text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->data()), mapped->size()), text);
    EXPECT_GE(mapped->descriptor(), 0);
    MappedFile moved = std::move(*mapped);
    // The move leaves the source with size 0, so the mapping has a single owner.
    EXPECT_EQ(mapped->size(), 0u);
    EXPECT_EQ(moved.size(), text.size());
}

TEST(MappedFile, BadDescriptorIsAnOsError) {
    auto mapped = MappedFile::map_file_unchecked(-1);
    ASSERT_FALSE(mapped.has_value());
    EXPECT_EQ(mapped.error().os_code(), EBADF);
}

}  // namespace
}  // namespace korvalin::core
