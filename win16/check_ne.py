#!/usr/bin/env python3
"""Checks NE files against the published format's rules that Wine's loader
does not enforce, so that a module is right for Windows itself: the MZ
stub, the header's table offsets and their order, the alignment of every
segment, the automatic data segment and the stack fields of a library and
of a program, the flags, the entry table's bundles and flags, the
resident and non-resident names, and every relocation record.

usage: check_ne.py FILE...           (exit status 1 and one line per fault)
       check_ne.py --entries FILE   (the entry table: ordinal, segment,
                                     flags, name; one entry a line)
"""
import struct
import sys


def check(path, listing=None):
    faults = []
    data = open(path, "rb").read()

    def fault(text):
        faults.append("%s: %s" % (path, text))

    if data[:2] != b"MZ":
        return [path + ": no MZ header"]
    if struct.unpack_from("<H", data, 0x18)[0] < 0x40:
        fault("e_lfarlc below 0x40: Windows does not look for a new header")
    ne = struct.unpack_from("<I", data, 0x3C)[0]
    if data[ne:ne + 2] != b"NE":
        return faults + [path + ": e_lfanew does not point to an NE header"]
    (ent_off, ent_len, _crc, flags, autodata, heap, stack, ip, cs, sp, ss, nseg, nmod, nres_len,
     seg_off, rsrc_off, res_off, mod_off, imp_off, nres_pos, nmov, align, nrsrc, os_, _other, _gl,
     _gll, _swap, winver) = struct.unpack_from("<HHIHHHHHHHHHHHHHHHHIHHHBBHHHH", data, ne + 4)
    library = bool(flags & 0x8000)
    if os_ != 2:
        fault("target system %d, not Windows (2)" % os_)
    if winver < 0x0300:
        fault("expected Windows version %#x, below 3.0" % winver)
    if flags & 0x0003 != (0x0001 if library else 0x0002):
        fault("a %s must be %s" % ("library" if library else "program",
                                   "SINGLEDATA" if library else "MULTIPLEDATA"))
    if flags & 0x0300 != 0x0300:
        fault("application type is not Windows API (0x0300)")
    if flags & 0x0800:
        fault("self-loading flag set")
    if not 1 <= autodata <= nseg:
        fault("automatic data segment %d is not a segment" % autodata)
    # The header's tables, in the order the format lays them out.
    order = [("segment", seg_off), ("resource", rsrc_off), ("resident name", res_off),
             ("module reference", mod_off), ("imported name", imp_off), ("entry", ent_off)]
    for (a, oa), (b, ob) in zip(order, order[1:]):
        if oa > ob:
            fault("the %s table lies after the %s table" % (a, b))
    if seg_off != 0x40:
        fault("segment table at %#x, not right after the 64-byte header" % seg_off)
    if rsrc_off != res_off and nrsrc == 0:
        fault("no resources, yet a resource table")
    if align == 0 or align > 15:
        fault("alignment shift %d" % align)
    if nmov != 0:
        fault("%d moveable entries, but the entry table is checked for fixed ones only" % nmov)
    segments = []
    for i in range(nseg):
        sector, length, sflags, minalloc = struct.unpack_from("<HHHH", data, ne + seg_off + 8 * i)
        offset = sector << align
        length = length or 0x10000
        minalloc = minalloc or 0x10000
        segments.append((offset, length, sflags, minalloc))
        n = i + 1
        if offset % (1 << align):
            fault("segment %d not aligned" % n)
        if offset and offset + length > len(data):
            fault("segment %d runs past the end of the file" % n)
        if minalloc < length:
            fault("segment %d: allocation %d below its length %d" % (n, minalloc, length))
        if sflags & 0x0C00:
            fault("segment %d: descriptor privilege bits 0x0C00 set" % n)
        if n == autodata and not sflags & 1:
            fault("automatic data segment %d is not a data segment" % n)
        if n == cs and sflags & 1:
            fault("entry point segment %d is a data segment" % n)
    # DGROUP's first 16 bytes belong to the system and must be zero in the file.
    doff, dlen, _, dmin = segments[autodata - 1]
    if dmin < 16:
        fault("DGROUP shorter than the 16 bytes the system uses")
    if doff and any(data[doff:doff + min(16, dlen)]):
        fault("DGROUP's first 16 bytes are not zero")
    if dmin + heap + (0 if library else stack) > 0x10000:
        fault("DGROUP, local heap and stack exceed 64 KB")
    if library:
        if ss != 0 or sp != 0 or stack != 0:
            fault("a library's SS:SP and stack size must be 0 (it runs on its caller's stack)")
    else:
        if ss != autodata:
            fault("a program's SS must be its DGROUP")
        if sp == 0 and stack < 0x1000:
            fault("a program with SP 0 needs a stack size of at least 4 KB, has %d" % stack)
    if not 1 <= cs <= nseg:
        fault("entry point CS %d is not a segment" % cs)
    elif ip >= segments[cs - 1][1]:
        fault("entry point IP %#x past its segment" % ip)
    # Entry table: bundles of fixed entries (flags byte, offset word).
    pos = ne + ent_off
    end = pos + ent_len
    ordinal = 0
    entries = {}
    while pos < end:
        count = data[pos]
        if count == 0:
            break
        indicator = data[pos + 1]
        pos += 2
        for _ in range(count):
            ordinal += 1
            if indicator == 0:
                continue
            if indicator == 0xFF:
                fault("moveable entry %d: not expected" % ordinal)
                pos += 6
                continue
            eflags, offset = struct.unpack_from("<BH", data, pos)
            pos += 3
            entries[ordinal] = (indicator, eflags, offset)
            if not 1 <= indicator <= nseg or segments[indicator - 1][2] & 1:
                fault("entry %d is not in a code segment" % ordinal)
            elif offset >= segments[indicator - 1][1]:
                fault("entry %d at %#x, past its segment" % (ordinal, offset))
            if eflags & ~0xFB & 0xFF:
                fault("entry %d: flags %#x use reserved bits" % (ordinal, eflags))
            if not eflags & 1:
                fault("entry %d is not marked exported" % ordinal)
            if eflags & 2 and not library:
                fault("entry %d uses shared data in a program" % ordinal)
    if pos >= end or data[pos] != 0:
        fault("entry table not closed by a zero byte within its length")
    # Names: the resident table names the module (ordinal 0) and every entry.

    def names(at, limit):
        found = []
        while at < limit and data[at]:
            n = data[at]
            found.append((data[at + 1:at + 1 + n].decode("latin-1"), struct.unpack_from("<H", data, at + 1 + n)[0]))
            at += 3 + n
        return found

    resident = names(ne + res_off, ne + mod_off)
    if not resident or resident[0][1] != 0:
        fault("the resident name table does not start with the module name")
    nonresident = names(nres_pos, nres_pos + nres_len)
    if not nonresident or nonresident[0][1] != 0:
        fault("the non-resident name table does not start with the description")
    named = {o for _, o in resident[1:] + nonresident[1:]}
    for ordinal in entries:
        if ordinal not in named:
            fault("entry %d has no name" % ordinal)
    if listing is not None:
        byname = {o: n for n, o in resident[1:] + nonresident[1:]}
        for ordinal, (segment, eflags, _) in sorted(entries.items()):
            listing.append("%d %d %#04x %s" % (ordinal, segment, eflags, byname.get(ordinal, "")))
    for name, o in resident[1:]:
        if o not in entries:
            fault("name %s for ordinal %d, which is no entry" % (name, o))
        if name != name.upper():
            fault("resident name %s is not in upper case" % name)
    # Module references point into the imported-names table.
    for i in range(nmod):
        ref = struct.unpack_from("<H", data, ne + mod_off + 2 * i)[0]
        if ne + imp_off + ref >= ne + ent_off:
            fault("module reference %d points past the imported names" % (i + 1))
    # Relocations.
    for i, (offset, length, sflags, _) in enumerate(segments):
        if not sflags & 0x0100:
            continue
        at = offset + length
        count = struct.unpack_from("<H", data, at)[0]
        at += 2
        for r in range(count):
            rtype, rflags, site, a, b = struct.unpack_from("<BBHHH", data, at + 8 * r)
            kind = rflags & 3
            if rtype not in (0, 2, 3, 5, 11, 13):
                fault("segment %d relocation %d: source type %d" % (i + 1, r + 1, rtype))
            width = {0: 1, 2: 2, 3: 4, 5: 2, 11: 6, 13: 4}.get(rtype, 2)
            if site + width > length:
                fault("segment %d relocation %d: site %#x past the segment" % (i + 1, r + 1, site))
            elif not rflags & 4 and struct.unpack_from("<H", data, offset + site)[0] != 0xFFFF:
                fault("segment %d relocation %d: the chain at %#x does not end with 0FFFFh"
                      % (i + 1, r + 1, site))
            if kind == 0 and (a & 0xFF) != 0xFF and not 1 <= (a & 0xFF) <= nseg:
                fault("segment %d relocation %d: internal target segment %d" % (i + 1, r + 1, a & 0xFF))
            if kind in (1, 2) and not 1 <= a <= nmod:
                fault("segment %d relocation %d: module %d" % (i + 1, r + 1, a))
        if at + 8 * count > len(data):
            fault("segment %d: relocation records past the end of the file" % (i + 1))
    return faults


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--entries":
        listing = []
        faults = check(sys.argv[2], listing)
        print("\n".join(listing))
        sys.exit(1 if faults else 0)
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    faults = []
    for path in sys.argv[1:]:
        faults += check(path)
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
