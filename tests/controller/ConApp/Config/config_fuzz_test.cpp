// A fixed, cheap run of the loader's fuzz entry: pseudo-random mutations of the example file, most
// with the header checksum put right so that the records are walked. Under the sanitizers any
// out-of-bounds access or undefined behaviour fails the run.
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "cfgwriter.h"
#include "support/config_files.h"
#include "support/config_fuzz_entry.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

TEST_F(FirmwareTest, MutatedExampleFilesNeverCrashTheLoader) {
    std::ifstream in(example_config_path(), std::ios::binary);
    const std::vector<uint8_t> example((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    ASSERT_GT(example.size(), 8u);
    ASSERT_TRUE(config_fuzz_one(example.data(), example.size()));

    std::mt19937 random(620);
    int loaded = 0;
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> f = example;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % f.size();
            switch (random() % 4) {
                case 0:
                    f[at] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    f[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                    break;
                case 2:
                    f.resize(at + 1);
                    break;
                default:
                    f.insert(f.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
                    break;
            }
        }
        if (random() % 8 != 0 && f.size() >= 8) {
            // Keep the header consistent so the walk is reached.
            const std::vector<uint8_t> area(f.begin() + 8, f.end());
            f = cfgwriter::file_bytes(area, random() % 16 == 0);
        }
        loaded += config_fuzz_one(f.data(), f.size()) ? 1 : 0;
    }
    EXPECT_LT(loaded, 2000);
}
