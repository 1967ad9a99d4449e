#pragma once

#include <cstdint>
#include <filesystem>

// The files the downloads benchmark serves, written in small pieces so that the benchmark's
// own memory stays small (its children's peak accounting starts from it).
namespace BenchContent {

// bytes of incompressible data, as attachments (images, documents) mostly are.
void writeAttachment(const std::filesystem::path& file, std::uint64_t bytes);

// A zip archive of `files` files spread over folders, each mostly incompressible with a
// compressible text part, of about `archiveBytes` in all.
void writeArchive(const std::filesystem::path& file, int files, std::uint64_t archiveBytes);

// A small archive whose one folder entry is the attachments folder of a content folder.
void writeAttachmentsFolderArchive(const std::filesystem::path& file);

}  // namespace BenchContent
