// The canonical symbol table. Identifiers are positions in this list and are
// part of the structure model's contract: never reorder or edit an entry.
#include "core/symbol/canonical.hpp"

namespace korvalin::core {

// An entry's position is its id, and the Interner numbers its own strings from 255, right after
// the last one. Each text must have one to three bytes, because CanonicalLookup packs the bytes
// and the length into one 32-bit key; its constructor asserts this, which also catches the empty
// entries left by a list that is too short. Matching is by exact bytes, so "CA" gives 19 while
// "Ca" is not found here and becomes a local symbol. A text with several uses has one id: "CA" is
// 19 both as calcium and as an atom name.
const std::array<std::string_view, CANONICAL_SYMBOL_COUNT> CANONICAL_SYMBOLS = {
    // 0-19
    "H", "HE", "LI", "BE", "B", "C", "N", "O", "F", "NE", "NA", "MG", "AL", "SI", "P", "S", "CL", "AR", "K", "CA",
    // 20-39
    "SC", "TI", "V", "CR", "MN", "FE", "CO", "NI", "CU", "ZN", "GA", "GE", "AS", "SE", "BR", "KR", "RB", "SR", "Y", "ZR",
    // 40-59
    "NB", "MO", "TC", "RU", "RH", "PD", "AG", "CD", "IN", "SN", "SB", "TE", "I", "XE", "CS", "BA", "LA", "CE", "PR", "ND",
    // 60-79
    "PM", "SM", "EU", "GD", "TB", "DY", "HO", "ER", "TM", "YB", "LU", "HF", "TA", "W", "RE", "OS", "IR", "PT", "AU", "HG",
    // 80-99
    "TL", "PB", "BI", "PO", "AT", "RN", "FR", "RA", "AC", "TH", "PA", "U", "NP", "PU", "AM", "CM", "BK", "CF", "ES", "FM",
    // 100-117
    "MD", "NO", "LR", "RF", "DB", "SG", "BH", "HS", "MT", "DS", "RG", "CN", "NH", "FL", "MC", "LV", "TS", "OG",
    // 118-137
    "ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL",
    // 138-156
    "MSE", "SEC", "PYL", "ASX", "GLX", "UNK", "HOH", "WAT", "DOD", "DA", "DC", "DG", "DT", "DU", "DI", "A", "G", "T", "UNL",
    // 157-176
    "CB", "CG", "CG1", "CG2", "OG1", "CD1", "CD2", "ND1", "ND2", "OD1", "OD2", "SD", "CE1", "CE2", "CE3", "NE1", "NE2", "OE1", "OE2", "CZ",
    // 177-196
    "CZ2", "CZ3", "NZ", "OH", "NH1", "NH2", "CH2", "OXT", "AD1", "AD2", "AE1", "AE2", "OP1", "OP2", "OP3", "O5'", "C5'", "C4'", "O4'", "C3'",
    // 197-216
    "O3'", "C2'", "O2'", "C1'", "N1", "C2", "O2", "N3", "C4", "N4", "O4", "C5", "C6", "N6", "O6", "N7", "C8", "N9", "N2", "C7",
    // 217-236
    "O1P", "O2P", "O3P", "H1", "H2", "H3", "HA", "HA2", "HA3", "HB", "HB1", "HB2", "HB3", "HG1", "HG2", "HG3", "HD1", "HD2", "HD3", "HE1",
    // 237-246
    "HE2", "HE3", "HZ", "HZ1", "HZ2", "HZ3", "HH", "HH2", "HN", "HXT",
    // 247-254
    "D", "E", "L", "M", "Q", "R", "X", "Z",
};

}  // namespace korvalin::core
