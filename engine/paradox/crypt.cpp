// The block cipher of password-protected Paradox tables. The three 256-byte tables are constants of
// the file format (as published with pxlib); each 256-byte chunk is permuted by table C shifted by a
// position parameter and masked with bytes of all three tables picked by the checksum's low bytes.
#include "engine/paradox/crypt.h"

#include <array>
#include <string_view>

namespace orvanta::engine::paradox {
namespace {

constexpr std::array<std::uint8_t, 256> FromHex(std::string_view hex)
{
    std::array<std::uint8_t, 256> out{};
    auto nibble = [](char ch) -> int { return ch <= '9' ? ch - '0' : ch - 'A' + 10; };
    for (std::size_t i = 0; i < 256; ++i)
        out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
    return out;
}

constexpr auto kTableA = FromHex(
    "B2A50CDD38FECB5B0C23EC6A953ED52D2CF72D30EA1598B45F82D3AFF44C841674170511ACDB43919C77A038BED68F25"
    "B1EE6D803714A97A57386C2FA64F7C3871D40B51F6B945211D6C4D876EA7E7210D85F4CE3A816A3ED732A423ACE90191"
    "B0EDC74612AC153DFF1B7B3BBAEE2C2C68A66260ED5B843361623979D4D2EB60B8251DDBFF3A219AB0C3F76352F52294"
    "F9B4B7BE9F543BCEE13C73CBEA2D45009DC278E7960F143AA4DC01648DD6594E390F157DF08C8AC578034AE8FBEF18B4"
    "523179D08EAAC3C6CEEDE9425AD62D06C79AB13862D97E6174D246DECB2B0C590B649D1C4FB206919B63B5B2A9FDAD5A"
    "38F9136E9D2D4B02F9136F50CB2109FA");
constexpr auto kTableB = FromHex(
    "61A7790237346F8101C2B2B3D64D3E030660984446681CEB104A5BAE224824429F5590C17D2F6C414E8256D81E3228C6"
    "EDBC3C3AE9873B8F8608A3FBA46299FF59B9DE2D58931BB1762BAAD92AACCAF9E0B7051177A98EEFB5BB26EA8D189BFE"
    "C7F85A83FD2E6B8433FA69D474BFCBC419963FE525F2A5D595F3A039DCE4A17F7B497AF1EEF7750991679738D3894731"
    "1F2C0ECE20CC9C2317920FF4136471C8CD3DB4CFE15052AF6D27B69430048C534BD24F21296A1AEC5C7E519A0D85E61D"
    "C588A8DD9EF65FDABD6E9D54DB5EC0805DB840631512A20C07AD70147216D0A66535BAE7ABFCC3C9BE0BB0F545E24C73"
    "0A3678438B8AF066D100DF7CE3E857D7");
constexpr auto kTableC = FromHex(
    "F908030FAD5210D83987F0E9D7BC929A1853D59CDBD4DD985D70B64616BF2C9094B31C971E745AA92EB44C4991436525"
    "AC8F2D6805E1F1048B7B333632A10E72D2271FF313EC148E1D8119B0EE0D28B2A5BAA6AFCB212AFE4440621AB8D0CDC6"
    "11003DD39DE0F789156AB56626A8C906DA9EDCEF6C864854F2028280FB24B97FCF07296367BD3835C18DF5F4AE5C5637"
    "22889945AB78718A123EBB5E96CAC4207A7ED63A3C76DF01C2554AE44DD91BA7EA470A0BA258AA51D141E25931C8E86D"
    "CE2309E66FC02F609FE74E6E95A093A3DEF8B18C6B770CFF2B4BC7CC7CC342FA50A4EDFC7D73BEE3FD345B17B7308457"
    "F68375799BEBC585614F693BE5645F3F");

struct ChunkKey {
    std::uint8_t a, b, c, d;
};

// Plain byte x travels to position C[x] - d, masked by A[x + a] ^ B[pos + b] ^ C[pos + c].
void Scramble(std::uint8_t* chunk, ChunkKey k, bool decrypt)
{
    std::array<std::uint8_t, 256> out{};
    for (unsigned x = 0; x < 256; ++x) {
        const std::uint8_t pos = static_cast<std::uint8_t>(kTableC[x] - k.d);
        const std::uint8_t mask = static_cast<std::uint8_t>(kTableA[std::uint8_t(x + k.a)] ^
                                                            kTableB[std::uint8_t(pos + k.b)] ^
                                                            kTableC[std::uint8_t(pos + k.c)]);
        if (decrypt)
            out[x] = chunk[pos] ^ mask;
        else
            out[pos] = chunk[x] ^ mask;
    }
    for (unsigned i = 0; i < 256; ++i) chunk[i] = out[i];
}

void Blocks(std::span<std::uint8_t> data, std::uint32_t checksum, bool memo, std::uint32_t blockNumber, bool decrypt)
{
    const std::uint8_t a = static_cast<std::uint8_t>(checksum);
    const std::uint8_t b = static_cast<std::uint8_t>(checksum >> 8);
    for (std::size_t chunk = 0; chunk + 256 <= data.size(); chunk += 256) {
        ChunkKey k = memo ? ChunkKey{a, b, std::uint8_t(a + 1), std::uint8_t(b + 1)}
                          : ChunkKey{a, b, std::uint8_t(chunk / 256), std::uint8_t(blockNumber)};
        Scramble(data.data() + chunk, k, decrypt);
    }
}

}  // namespace

void DecryptDataBlock(std::span<std::uint8_t> data, std::uint32_t checksum, std::uint32_t blockNumber)
{
    Blocks(data, checksum, false, blockNumber, true);
}
void EncryptDataBlock(std::span<std::uint8_t> data, std::uint32_t checksum, std::uint32_t blockNumber)
{
    Blocks(data, checksum, false, blockNumber, false);
}
void DecryptMemoBlock(std::span<std::uint8_t> data, std::uint32_t checksum) { Blocks(data, checksum, true, 0, true); }
void EncryptMemoBlock(std::span<std::uint8_t> data, std::uint32_t checksum) { Blocks(data, checksum, true, 0, false); }

}  // namespace orvanta::engine::paradox
