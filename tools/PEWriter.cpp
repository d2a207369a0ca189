/*
 * Builds little-endian PE images: a DOS header, PE headers, a section table and section data at
 * 512-byte steps. addImports turns library names into an ordinary section and remembers its
 * address, which bytes() then puts in the data directory, so it has to be called before bytes().
 */
#include "tools/PEWriter.hpp"

#include <algorithm>

namespace avcore::tools {

namespace {

// Writes at a fixed position and grows the buffer with zeros when needed, so fields can be set in
// any order.
void put16(Bytes& out, std::size_t at, std::uint16_t value) {
    if (out.size() < at + 2) out.resize(at + 2);
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(Bytes& out, std::size_t at, std::uint32_t value) {
    put16(out, at, static_cast<std::uint16_t>(value));
    put16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

} // namespace

void PEWriter::addImports(std::uint32_t virtualAddress, const std::vector<std::string>& libraries) {
    Bytes data;
    // Import descriptors take 20 bytes; the extra one stays zero and ends the list. Two libraries
    // put the first name at 60, so with address 0x2000 its name field holds 0x203C.
    const std::size_t namesAt = (libraries.size() + 1) * 20;
    data.resize(namesAt);
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const std::size_t descriptor = i * 20;
        put32(data, descriptor, 0x1000); // import lookup table, never followed
        // An empty name leaves the descriptor's name address 0 while the entry itself stays
        // nonzero.
        if (libraries[i].empty()) continue;
        put32(data, descriptor + 12, static_cast<std::uint32_t>(virtualAddress + data.size()));
        data.insert(data.end(), libraries[i].begin(), libraries[i].end());
        data.push_back(0);
    }
    // Braced lists are evaluated left to right, so the size is read before data is moved away.
    sections.push_back(
        {".idata", virtualAddress, static_cast<std::uint32_t>(data.size()), std::move(data), {}, {}});
    importAddress = virtualAddress;
}

Bytes PEWriter::bytes() const {
    constexpr std::size_t header = 0x80;
    Bytes out(header, 0);
    out[0] = 'M';
    out[1] = 'Z';
    put32(out, 60, header);
    const std::uint16_t fullOptional = pe32Plus ? 240 : 224;
    const std::uint16_t optionalSize = optionalHeaderSize.value_or(fullOptional);
    out.insert(out.end(), {'P', 'E', 0, 0});
    put16(out, header + 4, machine);
    put16(out, header + 6, sectionCount.value_or(static_cast<std::uint16_t>(sections.size())));
    put16(out, header + 20, optionalSize);
    put16(out, header + 22, characteristics);
    const std::size_t optional = header + 24;
    Bytes full(optional + fullOptional, 0);
    std::copy(out.begin(), out.end(), full.begin());
    put16(full, optional, pe32Plus ? 0x020B : 0x010B);
    put16(full, optional + 68, subsystem);
    // The import directory is the second 8-byte entry, after the export one.
    put32(full, optional + (pe32Plus ? 112 : 96) + 8, importAddress);
    // The optional header is filled at full size first, then cut or zero-extended to the requested
    // size; the section table follows wherever that ends.
    full.resize(optional + optionalSize);

    const std::size_t table = full.size();
    // A PE32+ file with two sections has its table at 392, ending at 472, so data starts at 512.
    std::size_t dataAt = (table + sections.size() * 40 + 0x1FF) & ~std::size_t{0x1FF};
    full.resize(table + sections.size() * 40);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& section = sections[i];
        const std::size_t entry = table + i * 40;
        for (std::size_t k = 0; k < 8 && k < section.name.size(); ++k)
            full[entry + k] = static_cast<std::uint8_t>(section.name[k]);
        const std::uint32_t pointer = section.rawPointer.value_or(static_cast<std::uint32_t>(dataAt));
        put32(full, entry + 8, section.virtualSize);
        put32(full, entry + 12, section.virtualAddress);
        put32(full, entry + 16, section.rawSize.value_or(static_cast<std::uint32_t>(section.data.size())));
        put32(full, entry + 20, pointer);
        // A section with its own rawPointer gets only a table entry: its data is not written and
        // the next section's place does not move.
        if (!section.rawPointer) {
            full.resize(dataAt);
            full.insert(full.end(), section.data.begin(), section.data.end());
            dataAt = (dataAt + section.data.size() + 0x1FF) & ~std::size_t{0x1FF};
        }
    }
    return full;
}

} // namespace avcore::tools
