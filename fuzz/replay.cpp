// Runs inputs through a fuzz target without the fuzzer: every file named on the command line, and
// every file of every folder named there. Used to replay the kept corpus in ordinary builds.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool runFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i)
        paths.emplace_back(argv[i]);
#ifdef ZD_FUZZ_CORPUS
    if (paths.empty())
        paths.emplace_back(ZD_FUZZ_CORPUS);
#endif
    size_t runs = 0;
    for (const std::filesystem::path &path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto &file : files)
                runs += runFile(file) ? 1 : 0;
        } else if (runFile(path)) {
            ++runs;
        } else {
            std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
            return 2;
        }
    }
    std::printf("%zu inputs replayed\n", runs);
    // An empty or missing corpus proves nothing.
    return runs > 0 ? 0 : 1;
}
