// Stand-alone driver for a libFuzzer entry point where libFuzzer is not at hand (g++): it mutates a
// seed corpus with a fixed seed, so every run is the same, for a bounded number of rounds and time.
//   fuzz_x [--iterations N] [--seconds S] [seed files or folders...]
// On a finding the target aborts; the input is written to "crash-input" in the working folder first.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Byte runs that steer mutations towards the structure of mail.
const std::string_view kTokens[] = {"\r\n",
                                    "\r\n\r\n",
                                    "\r",
                                    "\n",
                                    "--",
                                    "=?",
                                    "?=",
                                    "?B?",
                                    "?Q?",
                                    "=\r\n",
                                    "=3D",
                                    ";",
                                    "\"",
                                    ":",
                                    " ",
                                    "\t",
                                    "boundary=",
                                    "Content-Type: multipart/mixed; ",
                                    "Content-Transfer-Encoding: base64\r\n",
                                    "quoted-printable",
                                    "name=",
                                    "filename=",
                                    "\r\n--",
                                    "\r\n.\r\n",
                                    "\xFF",
                                    "\x80",
                                    std::string_view("\0", 1)};

void AddFile(std::vector<std::string>& seeds, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    seeds.push_back(text);
    // Samples kept with LF line ends are also tried in their wire form.
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    if (crlf != text)
        seeds.push_back(crlf);
}

std::string Mutate(std::string data, const std::vector<std::string>& pool, std::mt19937& rng) {
    auto pick = [&](size_t bound) {
        return bound == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, bound - 1)(rng);
    };
    const int rounds = 1 + static_cast<int>(pick(4));
    for (int r = 0; r < rounds; ++r) {
        const size_t at = pick(data.size() + 1);
        switch (pick(8)) {
            case 0:
                if (!data.empty())
                    data[pick(data.size())] ^= static_cast<char>(1u << pick(8));
                break;
            case 1:
                if (!data.empty())
                    data[pick(data.size())] = static_cast<char>(pick(256));
                break;
            case 2:
                data.insert(at, 1, static_cast<char>(pick(256)));
                break;
            case 3:
                data.erase(at, pick(16) + 1);
                break;
            case 4: {
                const size_t from = pick(data.size() + 1), length = pick(64);
                data.insert(at, data.substr(from, length));
                break;
            }
            case 5: {
                data.insert(at, kTokens[pick(std::size(kTokens))]);
                break;
            }
            case 6:
                data.resize(pick(data.size() + 1));
                break;
            default: {
                const std::string& other = pool[pick(pool.size())];
                data = data.substr(0, at) + other.substr(pick(other.size() + 1));
                break;
            }
        }
    }
    return data;
}

void RunOne(const std::string& input) {
    // An exact-size copy, so that any read past the end is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
    std::memcpy(copy.get(), input.data(), input.size());
    {
        std::ofstream keep("crash-input", std::ios::binary | std::ios::trunc);
        keep.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    long iterations = 20000;
    double seconds = 20;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--iterations" && i + 1 < argc) {
            iterations = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    AddFile(seeds, entry.path());
        } else {
            AddFile(seeds, arg);
        }
    }
    if (seeds.empty())
        seeds.push_back("Subject: seed\r\n\r\nbody");
    // Directory order differs between file systems; sort for a repeatable run.
    std::sort(seeds.begin(), seeds.end());

    std::mt19937 rng(0x6D696D65);
    std::vector<std::string> pool = seeds;
    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (const auto& seed : seeds)
        RunOne(seed);
    for (; done < iterations; ++done) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
            break;
        std::string input =
            Mutate(pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)], pool, rng);
        RunOne(input);
        // Keep some mutants so that mutations pile up, within a fixed pool size.
        if (done % 16 == 0) {
            if (pool.size() < 512)
                pool.push_back(std::move(input));
            else
                pool[std::uniform_int_distribution<size_t>(seeds.size(), pool.size() - 1)(rng)] =
                    std::move(input);
        }
    }
    std::remove("crash-input");
    std::printf("%ld mutated inputs from %zu seeds, no findings\n", done, seeds.size());
    return 0;
}
