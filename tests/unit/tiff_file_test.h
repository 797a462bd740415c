// A test fixture for the TIFF reader: writes a built file to a temporary folder
// and opens it into a fresh context, as the import driver would, releasing the
// context's arrays and handle again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "platform/portable/testing.h"
#include "tests/fixtures/filter_setup.h"
#include "tests/fixtures/tiff_writer.h"
#include "tiff/directory.h"

class TiffFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureFilterLoaded();
        dir_ = MakeTempDir("quill-tiff-reader");
    }
    void TearDown() override
    {
        ClearFailureInjection();
        Close();
    }

    ImportContext *Open(const std::vector<uint8_t> &bytes)
    {
        Close();
        std::string path = dir_ + "/f" + std::to_string(files_++) + ".tif";
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        ctx_.hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
        EXPECT_NE(ctx_.hFile, INVALID_HANDLE_VALUE);
        return &ctx_;
    }
    void Close()
    {
        ReleaseDirectoryArrays(&ctx_);
        if (ctx_.hFile && ctx_.hFile != INVALID_HANDLE_VALUE)
            CloseHandle(ctx_.hFile);
        ctx_ = ImportContext{};
    }

    ImportContext ctx_{};
    std::string dir_;
    int files_ = 0;
};
