; MORVELTA.DLL for 16-bit Windows: the whole module. This file lays out the
; NE header (exports, imports), the start-up code and the small exports;
; each stage is a file of its own, included into the one code segment.
;
; How the code is written:
;   - Every export is far pascal (arguments pushed left to right, the callee
;     pops them; results in AX, far pointers in DX:AX) and keeps SI, DI, BP,
;     DS and the 32-bit halves of ESI, EDI, EBP, and FS and GS, for the host.
;   - An export's frame holds the state of the whole call (a Ctx, below):
;     BP points to it in every internal routine, which therefore keep BP
;     as they found it. The module has no writable data of its own, so that
;     a call made from inside another call's progress callback shares
;     nothing with it.
;   - Huge blocks (the histogram table, the pixel rows of both pictures) are
;     addressed as 32-bit linear offsets from a block's first selector: the
;     tile of an offset is its high word, whose selector is the first one
;     plus that many times __AHINCR.
;   - Internal routines are near and keep every register they do not
;     return, unless their comment says otherwise. 386 instructions and the
;     coprocessor are used; LibraryInit refuses a machine without them.
bits 16
cpu 386

%include "ne.inc"

NE_BEGIN "MORVELTA", NE_LIBRARY, 1024, 0
NE_EXPORT 1, QUANTIZEDIB
NE_EXPORT 2, WEP
NE_EXPORT 3, _DITHER
NE_EXPORT 4, _JITTER
NE_EXPORT 5, ___EXPORTEDSTUB
NE_EXPORT 6, _M_BOX
NE_EXPORT 7, _LOADDEFAULTPAL
NE_IMPORTS KERNEL, USER
NE_HEADER_END "MORVELTA: 256-colour reduction of 24-bit DIBs", LibraryStart

IMPORT LocalInit, KERNEL, 4
IMPORT GlobalAlloc, KERNEL, 15
IMPORT GlobalFree, KERNEL, 17
IMPORT GlobalLock, KERNEL, 18
IMPORT GlobalUnlock, KERNEL, 19
IMPORT GlobalHandle, KERNEL, 21
IMPORT UnlockSegment, KERNEL, 24
IMPORT __AHINCR, KERNEL, 114
IMPORT GetWinFlags, KERNEL, 132
IMPORT wsprintf, USER, 420

NE_DATA_SEGMENT
; DGROUP holds nothing but the system's 16 bytes and the local heap that
; the start-up code sets up: the library keeps no data of its own.

NE_CODE_SEGMENT

%include "work.asm"

; The start-up code. The system calls it once, when the library is loaded,
; with the instance handle in DI, DGROUP in DS, the local heap size the
; header declares (1024 bytes) in CX and the command line in ES:SI. It sets
; up the local heap (which locks DGROUP), then returns what LibraryInit
; says: non-zero lets the load go ahead.
LibraryStart:
    jcxz .noHeap
    push ds
    push 0
    push cx
    callfar LocalInit
    or ax, ax
    jz .done
.noHeap:
    push di
    push ds
    push cx
    push es
    push si
    call LibraryInit
.done:
    retf

; LibraryInit(instance, dataSegment, heapSize, commandLine), near pascal.
; Returns 0, refusing the load, on a processor below the 386 or without a
; coprocessor: the progress percentages are computed in the coprocessor's
; double precision, as the other builds compute them. Otherwise unlocks
; DGROUP when the module has a local heap and returns 1.
LibraryInit:
    push bp
    mov bp, sp
    callfar GetWinFlags
    test ax, WF_80x87
    jz .refuse
    test ax, WF_CPU386 | WF_CPU486
    jz .refuse
    cmp word [bp + 8], 0        ; heapSize
    je .accept
    push -1
    callfar UnlockSegment
.accept:
    mov ax, 1
    pop bp
    ret 10
.refuse:
    xor ax, ax
    pop bp
    ret 10

WF_CPU386 equ 0x0004
WF_CPU486 equ 0x0008
WF_80x87 equ 0x0400

; WEP(reason): the system calls it before the library is unloaded. Nothing
; is to be released; returns 1.
WEP:
    mov ax, 1
    retf 2

; ___EXPORTEDSTUB(): returns 0.
___EXPORTEDSTUB:
    xor ax, ax
    retf

%include "dib.asm"
%include "histogram.asm"
%include "median_cut.asm"
%include "popularity.asm"
%include "default_palette.asm"
%include "nearest.asm"
%include "jitter.asm"
%include "dither.asm"
%include "quantize.asm"
%include "tables.inc"

NE_END
