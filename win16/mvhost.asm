; MVHOST.EXE: a 16-bit Windows program that drives MORVELTA.DLL, for tests.
;
;   MVHOST Q INPUT PALETTE DITHER OUTPUT TEXTS   QUANTIZEDIB by ordinal (TEXTS
;                                                "-": no callback)
;   MVHOST N ...                                 the same, imported by name
;   MVHOST G ...                                 the same, through
;                                                LoadLibrary / GetProcAddress
;   MVHOST S HIST INPUT DITHER OUTPUT RECORD TEXTS
;   MVHOST J OUTPUT
;   MVHOST P TEXTS
;
; Q, N, G read the packed DIB in INPUT into a global block, call QUANTIZEDIB
; with the two int16 methods and a progress callback, write the result DIB
; to OUTPUT and the progress texts to TEXTS, one a line, and free the
; result (GlobalHandle, GlobalUnlock, GlobalHandle, GlobalFree).
;
; S lays out a QuantWork of its own: squares, a zero-filled table, and a
; node in a global block of its own for every (cell, count) of HIST (6
; bytes each: the cell as uint16, the count as uint32). It writes to RECORD
; the palette after _LOADDEFAULTPAL (red, green, blue), the record from red
; to the boxes after _M_BOX, then the histogram after _DITHER (for every
; cell its node's index and count, or -2 and 0 without a node); the DIB of
; _DITHER goes to OUTPUT. It checks WEP and ___EXPORTEDSTUB, then frees
; every distinct block its nodes lie in once (the library's and its own
; alike), the table, the record and the input.
;
; J writes _JITTER's results over its whole period: for y and x in
; 0 .. 1023, at x + 65536 y and y, the components (5x + y) mod 512 - 128,
; x xor y mod 256 and (3y + 2x) mod 256, as three int16 each.
;
; P converts a DIB of width 0 and height 1 .. 1200 each with the default
; palette and writes every progress text: the percentages of every row.
;
; The record, 16-bit: ColorNode is 6 bytes (index at 0, count at 2);
; QuantWork has far pointers and no gaps: progress at 0, red 4, green 516,
; blue 1028, boxes 1540, squares 8708, histogram 9732, 9736 bytes.
;
; Q, N, G, S and P run their calls under a coprocessor control word of
; their own, which every callback and every return must find unchanged.
;
; Exit status: 0 done; 1 QUANTIZEDIB or _DITHER returned null (no OUTPUT);
; 2 usage; 3 a free or a check failed. Wine drops a 16-bit task's own exit
; code, so the status goes through the 32-bit ExitProcess (generic thunks).
bits 16
cpu 386

%include "ne.inc"

NE_BEGIN "MVHOST", NE_PROGRAM, 4096, 16384
NE_IMPORTS KERNEL, MORVELTA
NE_IMPORTED_NAME QUANTIZEDIB
NE_HEADER_END "MVHOST: drives MORVELTA.DLL for tests", Start

IMPORT InitTask, KERNEL, 91
IMPORT GlobalAlloc, KERNEL, 15
IMPORT GlobalFree, KERNEL, 17
IMPORT GlobalLock, KERNEL, 18
IMPORT GlobalUnlock, KERNEL, 19
IMPORT GlobalHandle, KERNEL, 21
IMPORT GetProcAddress, KERNEL, 50
IMPORT LoadLibrary, KERNEL, 95
IMPORT FreeLibrary, KERNEL, 96
IMPORT __AHINCR, KERNEL, 114
IMPORT LoadLibraryEx32W, KERNEL, 513
IMPORT GetProcAddress32W, KERNEL, 515
IMPORT CallProc32W, KERNEL, 517
IMPORT QuantizeByOrdinal, MORVELTA, 1
IMPORT_BY_NAME QuantizeByName, MORVELTA, QUANTIZEDIB
IMPORT WEP, MORVELTA, 2
IMPORT _DITHER, MORVELTA, 3
IMPORT _JITTER, MORVELTA, 4
IMPORT ___EXPORTEDSTUB, MORVELTA, 5
IMPORT _M_BOX, MORVELTA, 6
IMPORT _LOADDEFAULTPAL, MORVELTA, 7

QW_PROGRESS equ 0
QW_RED equ 4
QW_BOXES equ 1540
QW_SQUARES equ 8708
QW_HISTOGRAM equ 9732
QW_SIZE equ 9736
CN_SIZE equ 6
NODES_PER_BLOCK equ 10922
GMEM_MOVEABLE equ 0x0002
GMEM_ZEROINIT equ 0x0040
BUFFER_BYTES equ 32768

NE_DATA_SEGMENT
ahincr: dw 0
argc: dw 0
argv: times 10 dw 0
commandLine: times 130 db 0
status: dw 0
kernel32: db "KERNEL32.DLL", 0
exitProcess: db "ExitProcess", 0
libraryName: db "MORVELTA.DLL", 0
quantizeName: db "QUANTIZEDIB", 0
quantize: dd 0                  ; the QUANTIZEDIB this run calls
; Two buffered writers, each a file and a block of BUFFER_BYTES: the
; texts, and the data of modes S and J. Put and its kin work on [writer].
W_HANDLE equ 0
W_SEL equ 2
W_USED equ 4
textsWriter: times 3 dw 0
dataWriter: times 3 dw 0
writer: dw textsWriter
inHandle: dw 0
transfer: db 0
newline: db 10
; The input DIB, the result.
dibSel: dw 0
resultSel: dw 0
paletteMethod: dw 0
ditherMethod: dw 0
; The record of mode S.
workSel: dw 0
tableSel: dw 0
nodeSel: dw 0
nodesLeft: dw 0
freedCount: dw 0
freed: times 64 dw 0
entry: times 6 db 0
; The coprocessor control word the host runs its calls under: rounding
; down, single precision, unlike either word the module uses. The callback
; and the return must find it unchanged.
HOST_FPU_WORD equ 0x047F
fpuWord: dw 0
fpuChanged: dw 0
jitterRed: dw 0
jitterGreen: dw 0
jitterBlue: dw 0
; The DIB of mode P: width 0, 24 bits.
emptyDib: dd 40, 0, 0
    dw 1, 24
    times 24 db 0

NE_CODE_SEGMENT

Start:
    callfar InitTask
    or ax, ax
    jz Usage
    movimp ax, __AHINCR
    mov [ahincr], ax
    call SplitCommandLine
    cmp word [argc], 1
    jb Usage
    mov si, [argv]
    cmp word [si + 0], 'Q'      ; a one-letter mode and its zero
    je ModeOrdinal
    cmp word [si + 0], 'N'
    je ModeName
    cmp word [si + 0], 'G'
    je ModeProcAddress
    cmp word [si + 0], 'S'
    je ModeStages
    cmp word [si + 0], 'J'
    je ModeJitter
    cmp word [si + 0], 'P'
    je ModePercent
Usage:
    mov ax, 2
    jmp Exit

; The command line (ES:BX from InitTask) copied into DGROUP and cut into
; words at spaces.
SplitCommandLine:
    mov di, commandLine
    mov cx, 128
.copy:
    mov al, [es:bx]
    cmp al, 13
    je .copied
    or al, al
    jz .copied
    mov [di], al
    inc di
    inc bx
    loop .copy
.copied:
    mov byte [di], 0
    mov si, commandLine
    xor bx, bx
.word:
    cmp byte [si], ' '
    jne .start
    inc si
    jmp .word
.start:
    cmp byte [si], 0
    je .done
    cmp bx, 20
    jae .done
    mov [argv + bx], si
    add bx, 2
.inWord:
    inc si
    cmp byte [si], 0
    je .done
    cmp byte [si], ' '
    jne .inWord
    mov byte [si], 0
    inc si
    jmp .word
.done:
    shr bx, 1
    mov [argc], bx
    ret

; Exits with the status AX, through the 32-bit ExitProcess.
Exit:
    cmp word [fpuChanged], 0
    je .status
    mov ax, 3
.status:
    mov [status], ax
    push ds
    push kernel32
    push dword 0
    push dword 0
    callfar LoadLibraryEx32W
    push dx
    push ax
    push ds
    push exitProcess
    callfar GetProcAddress32W
    movzx ecx, word [status]
    push ecx
    push dx
    push ax
    push dword 0
    push dword 1
    callfar CallProc32W
    mov ax, [status]
    mov ah, 0x4C
    int 0x21

Fail:
    mov ax, 3
    jmp Exit

; AX = the signed decimal number of argument BX (a word index).
Number:
    push si
    push bx
    push cx
    push dx
    add bx, bx
    mov si, [argv + bx]
    xor ax, ax
    xor cx, cx                  ; the sign
    cmp byte [si], '-'
    jne .digit
    inc cx
    inc si
.digit:
    mov dl, [si]
    sub dl, '0'
    cmp dl, 9
    ja .end
    imul ax, ax, 10
    xor dh, dh
    add ax, dx
    inc si
    jmp .digit
.end:
    jcxz .positive
    neg ax
.positive:
    pop dx
    pop cx
    pop bx
    pop si
    ret

; A global block of EBX bytes (flags AX), locked: its selector in AX, the
; offset is 0. Fails the run when it cannot be had.
Allocate:
    push bx
    push cx
    push dx
    push es
    push ax
    push ebx
    callfar GlobalAlloc
    or ax, ax
    jz Fail
    push ax
    callfar GlobalLock
    or dx, dx
    jz Fail
    or ax, ax
    jnz Fail
    mov ax, dx
    pop es
    pop dx
    pop cx
    pop bx
    ret

; Frees the locked block of selector AX as the library's rules say, and
; fails the run when GlobalFree does not return 0. ES is 0 afterwards.
Release:
    push si
    mov si, ax
    push si
    callfar GlobalHandle
    push ax
    callfar GlobalUnlock
    push si
    callfar GlobalHandle
    push ax
    callfar GlobalFree
    or ax, ax
    jnz Fail
    push 0
    pop es
    pop si
    ret

; CX:DX = the address of linear offset EAX in the block of selector SI.
HugeAddress:
    push eax
    mov dx, ax
    shr eax, 16
    imul ax, [ahincr]
    add ax, si
    mov cx, ax
    pop eax
    ret

; Opens argument BX for reading: the handle in AX.
OpenArgument:
    push bx
    add bx, bx
    mov dx, [argv + bx]
    mov ax, 0x3D00
    int 0x21
    jc Fail
    pop bx
    ret

; Creates argument BX: the handle in AX.
CreateArgument:
    push bx
    push cx
    add bx, bx
    mov dx, [argv + bx]
    xor cx, cx
    mov ah, 0x3C
    int 0x21
    jc Fail
    pop cx
    pop bx
    ret

; Reads the whole file of handle BX into a new global block: its selector
; in AX, its size in ECX.
ReadWholeFile:
    push si
    push edi
    mov ax, 0x4202
    xor cx, cx
    xor dx, dx
    int 0x21
    jc Fail
    shl edx, 16
    mov dx, ax
    mov edi, edx                ; the size
    mov ax, 0x4200
    xor cx, cx
    xor dx, dx
    int 0x21
    jc Fail
    push ebx
    mov ebx, edi
    or ebx, ebx
    jnz .sized
    inc ebx
.sized:
    mov ax, GMEM_MOVEABLE
    call Allocate
    pop ebx
    mov si, ax
    mov ecx, edi
    mov al, 0x3F
    call TransferBlock
.read:
    mov ax, si
    mov ecx, edi
    pop edi
    pop si
    ret

; Writes ECX bytes of the block of selector SI, from its start, to the
; file of handle BX.
WriteBlock:
    push ax
    mov al, 0x40
    call TransferBlock
    pop ax
    ret

; Reads (AL = 3Fh) or writes (AL = 40h) ECX bytes of the block of selector
; SI, from its start, from or to the file of handle BX, in pieces that each
; lie within one tile. Fails the run on a short transfer.
TransferBlock:
    push eax
    push ecx
    push edi
    mov [transfer], al
    mov edi, ecx
    xor eax, eax
.chunk:
    cmp eax, edi
    jae .done
    mov ecx, edi
    sub ecx, eax
    cmp ecx, BUFFER_BYTES
    jbe .last
    mov ecx, BUFFER_BYTES
.last:
    push eax
    push ecx
    push cx
    call HugeAddress
    mov ax, cx
    pop cx
    push ds
    push ax
    mov ah, [transfer]
    pop ds
    int 0x21
    pop ds
    jc Fail
    pop ecx
    cmp ax, cx
    jne Fail
    pop eax
    add eax, ecx
    jmp .chunk
.done:
    pop edi
    pop ecx
    pop eax
    ret

; The buffered writer [writer]: BeginOutput on the file argument BX; Put
; appends CX bytes from ES:SI; EndOutput writes the rest and closes the
; file.
BeginOutput:
    push bx
    push si
    call CreateArgument
    mov si, [writer]
    mov [si + W_HANDLE], ax
    mov ebx, BUFFER_BYTES
    mov ax, GMEM_MOVEABLE
    call Allocate
    mov [si + W_SEL], ax
    mov word [si + W_USED], 0
    pop si
    pop bx
    ret

Put:
    push ax
    push bx
    push cx
    push si
    push di
    push es
    push fs
    mov ax, es
    mov fs, ax
    mov bx, [writer]
.byte:
    jcxz .done
    cmp word [bx + W_USED], BUFFER_BYTES
    jb .room
    call FlushOutput
.room:
    mov es, [bx + W_SEL]
    mov di, [bx + W_USED]
    mov al, [fs:si]
    mov [es:di], al
    inc word [bx + W_USED]
    inc si
    dec cx
    jmp .byte
.done:
    pop fs
    pop es
    pop di
    pop si
    pop cx
    pop bx
    pop ax
    ret

FlushOutput:
    pusha
    mov si, [writer]
    mov bx, [si + W_HANDLE]
    mov cx, [si + W_USED]
    xor dx, dx
    push ds
    mov ds, [si + W_SEL]
    mov ah, 0x40
    int 0x21
    pop ds
    jc Fail
    cmp ax, [si + W_USED]
    jne Fail
    mov word [si + W_USED], 0
    popa
    ret

EndOutput:
    call FlushOutput
    mov si, [writer]
    mov bx, [si + W_HANDLE]
    mov ah, 0x3E
    int 0x21
    mov ax, [si + W_SEL]
    call Release
    ret

; Sets the host's own coprocessor control word.
SetHostFpuWord:
    mov word [fpuWord], HOST_FPU_WORD
    fninit
    fldcw [fpuWord]
    ret

; Notes in fpuChanged whether the control word is not the host's; Exit
; fails the run then.
CheckHostFpuWord:
    fnstcw [fpuWord]
    cmp word [fpuWord], HOST_FPU_WORD
    je .same
    mov word [fpuChanged], 1
.same:
    ret

; The progress callback, far pascal: appends the text and a newline.
Progress:
    push bp
    mov bp, sp
    push ds
    pusha
    push es
    movseg ax, DGROUP
    mov ds, ax
    push word [writer]
    mov word [writer], textsWriter
    call CheckHostFpuWord
    les si, [bp + 6]
    xor cx, cx
.length:
    mov di, si
    add di, cx
    cmp byte [es:di], 0
    je .counted
    inc cx
    jmp .length
.counted:
    call Put
    push ds
    pop es
    mov si, newline
    mov cx, 1
    call Put
    pop word [writer]
    pop es
    popa
    pop ds
    pop bp
    retf 4

ModeOrdinal:
    mov eax, [cs:QuantizeOrdinalAddress]
    jmp ModeQuantize
ModeName:
    mov eax, [cs:QuantizeNameAddress]
    jmp ModeQuantize
ModeProcAddress:
    push ds
    push libraryName
    callfar LoadLibrary
    cmp ax, 32
    jb Fail
    push ax
    push ds
    push quantizeName
    callfar GetProcAddress
    or dx, dx
    jz Fail
    mov [quantize], ax
    mov [quantize + 2], dx
    jmp ModeQuantizeCall

; QUANTIZEDIB's address as the loader finds it by ordinal and by name.
QuantizeOrdinalAddress: IMPORTED_ADDRESS QuantizeByOrdinal
QuantizeNameAddress: IMPORTED_ADDRESS QuantizeByName

ModeQuantize:
    mov [quantize], eax
ModeQuantizeCall:
    cmp word [argc], 6
    jne Usage
    mov bx, 2
    call Number
    mov [paletteMethod], ax
    mov bx, 3
    call Number
    mov [ditherMethod], ax
    mov bx, 1
    call OpenArgument
    mov bx, ax
    call ReadWholeFile
    mov [dibSel], ax
    mov ah, 0x3E
    int 0x21
    call SetHostFpuWord
    ; TEXTS "-": no callback at all.
    mov si, [argv + 10]
    cmp word [si], '-'
    je .silent
    mov bx, 5
    call BeginOutput
    push word [dibSel]
    push word 0
    push word [paletteMethod]
    push word [ditherMethod]
    push cs
    push Progress
    call far [quantize]
    mov [resultSel], dx
    or ax, ax
    jnz Fail                    ; a result is a block's start
    call EndOutput
    jmp .called
.silent:
    push word [dibSel]
    push word 0
    push word [paletteMethod]
    push word [ditherMethod]
    push dword 0
    call far [quantize]
    mov [resultSel], dx
    or ax, ax
    jnz Fail
.called:
    call CheckHostFpuWord
    mov ax, [dibSel]
    call Release
    cmp word [resultSel], 0
    je .null
    mov bx, 4
    call WriteResult
    xor ax, ax
    jmp Exit
.null:
    mov ax, 1
    jmp Exit

; Writes the result DIB (header, colour table, biSizeImage bytes of rows)
; to argument BX and frees it.
WriteResult:
    call CreateArgument
    mov bx, ax
    mov es, [resultSel]
    mov ecx, [es:20]
    add ecx, 1064
    mov si, [resultSel]
    call WriteBlock
    mov ah, 0x3E
    int 0x21
    mov ax, [resultSel]
    call Release
    ret

; A node of the host's own: ES:DI, from the host's node blocks.
HostNode:
    cmp word [nodesLeft], 0
    jne .carve
    mov ebx, NODES_PER_BLOCK * CN_SIZE
    mov ax, GMEM_MOVEABLE
    call Allocate
    mov [nodeSel], ax
    mov word [nodesLeft], NODES_PER_BLOCK
.carve:
    mov es, [nodeSel]
    mov ax, NODES_PER_BLOCK
    sub ax, [nodesLeft]
    imul di, ax, CN_SIZE
    dec word [nodesLeft]
    ret

; ES:DI = the table entry of cell BX.
TableEntry:
    push ax
    movzx eax, bx
    shl eax, 2
    mov di, ax
    shr eax, 16
    imul ax, [ahincr]
    add ax, [tableSel]
    mov es, ax
    pop ax
    ret

ModeStages:
    cmp word [argc], 7
    jne Usage
    mov bx, 3
    call Number
    mov [ditherMethod], ax
    mov ebx, QW_SIZE
    mov ax, GMEM_MOVEABLE | GMEM_ZEROINIT
    call Allocate
    mov [workSel], ax
    mov ebx, 32768 * 4
    mov ax, GMEM_MOVEABLE | GMEM_ZEROINIT
    call Allocate
    mov [tableSel], ax
    mov es, [workSel]
    mov word [es:QW_PROGRESS], Progress
    mov [es:QW_PROGRESS + 2], cs
    mov word [es:QW_HISTOGRAM], 0
    mov [es:QW_HISTOGRAM + 2], ax
    xor ebx, ebx
.square:
    mov eax, ebx
    imul eax, eax
    mov [es:QW_SQUARES + ebx * 4], eax
    inc bx
    cmp bx, 256
    jb .square
    ; The histogram file: a node for each of its entries.
    mov bx, 1
    call OpenArgument
    mov [inHandle], ax
.entry:
    mov bx, [inHandle]
    mov dx, entry
    mov cx, 6
    mov ah, 0x3F
    int 0x21
    jc Fail
    or ax, ax
    jz .entries
    cmp ax, 6
    jne Fail
    mov bx, [entry]
    and bx, 32767
    call TableEntry
    cmp dword [es:di], 0
    jne Fail                    ; a cell given twice
    push es
    push di
    call HostNode
    mov word [es:di], -1
    mov eax, [entry + 2]
    mov [es:di + 2], eax
    mov ax, es
    mov dx, di
    pop di
    pop es
    mov [es:di], dx
    mov [es:di + 2], ax
    jmp .entry
.entries:
    mov bx, [inHandle]
    mov ah, 0x3E
    int 0x21
    mov bx, 2
    call OpenArgument
    mov bx, ax
    call ReadWholeFile
    mov [dibSel], ax
    mov ah, 0x3E
    int 0x21

    mov bx, 6
    call BeginOutput            ; the texts
    mov word [writer], dataWriter
    mov bx, 5
    call BeginOutput            ; the record
    call SetHostFpuWord
    push word [workSel]
    push word 0
    callfar _LOADDEFAULTPAL
    mov es, [workSel]
    mov si, QW_RED
    mov cx, 1536
    call Put
    push word [workSel]
    push word 0
    callfar _M_BOX
    mov es, [workSel]
    mov si, QW_RED
    mov cx, QW_SQUARES - QW_RED
    call Put
    push word [dibSel]
    push word 0
    push word [ditherMethod]
    push word [workSel]
    push word 0
    callfar _DITHER
    mov [resultSel], dx
    call CheckHostFpuWord
    ; The histogram after the mapping.
    xor bx, bx
.dump:
    call TableEntry
    mov dword [entry], 0x0000FFFE
    mov word [entry + 4], 0
    les si, [es:di]
    mov ax, es
    or ax, ax
    jz .noNode
    mov eax, [es:si]
    mov [entry], eax
    mov ax, [es:si + 4]
    mov [entry + 4], ax
.noNode:
    push ds
    pop es
    mov si, entry
    mov cx, 6
    call Put
    inc bx
    cmp bx, 32768
    jb .dump
    call EndOutput
    mov word [writer], textsWriter
    call EndOutput
    push word 0
    callfar WEP
    cmp ax, 1
    jne Fail
    callfar ___EXPORTEDSTUB
    or ax, ax
    jnz Fail
    ; Every distinct block the nodes lie in, once.
    xor bx, bx
.release:
    call TableEntry
    mov ax, [es:di + 2]
    or ax, ax
    jz .nextNode
    mov dword [es:di], 0
    mov si, 0
.seen:
    cmp si, [freedCount]
    jae .new
    push si
    add si, si
    cmp [freed + si], ax
    pop si
    je .nextNode
    inc si
    jmp .seen
.new:
    cmp si, 64
    jae Fail
    push si
    add si, si
    mov [freed + si], ax
    pop si
    inc word [freedCount]
    call Release
.nextNode:
    inc bx
    cmp bx, 32768
    jb .release
    mov ax, [tableSel]
    call Release
    mov ax, [workSel]
    call Release
    mov ax, [dibSel]
    call Release
    cmp word [resultSel], 0
    je .null
    mov bx, 4
    call WriteResult
    xor ax, ax
    jmp Exit
.null:
    mov ax, 1
    jmp Exit

ModeJitter:
    cmp word [argc], 2
    jne Usage
    mov word [writer], dataWriter
    mov bx, 1
    call BeginOutput
    xor ecx, ecx                ; y
.row:
    xor edx, edx                ; x
.pixel:
    lea eax, [edx * 4 + edx]
    add eax, ecx
    and ax, 511
    sub ax, 128
    mov [jitterRed], ax
    mov ax, dx
    xor ax, cx
    and ax, 255
    mov [jitterGreen], ax
    lea eax, [ecx * 2 + ecx]
    lea eax, [eax + edx * 2]
    and ax, 255
    mov [jitterBlue], ax
    push ecx
    push edx
    mov eax, ecx
    shl eax, 16
    add eax, edx
    push eax                    ; x + 65536 y
    push ecx                    ; y
    push ds
    push jitterRed
    push ds
    push jitterGreen
    push ds
    push jitterBlue
    callfar _JITTER
    push ds
    pop es
    mov si, jitterRed
    mov cx, 6
    call Put
    pop edx
    pop ecx
    inc dx
    cmp dx, 1024
    jb .pixel
    inc cx
    cmp cx, 1024
    jb .row
    call EndOutput
    xor ax, ax
    jmp Exit

ModePercent:
    cmp word [argc], 2
    jne Usage
    mov bx, 1
    call BeginOutput
    call SetHostFpuWord
    mov cx, 1
.height:
    mov [emptyDib + 8], cx
    push cx
    push ds
    push emptyDib
    push word 2
    push word 0
    push cs
    push Progress
    callfar QuantizeByOrdinal
    or dx, dx
    jz Fail
    mov ax, dx
    call Release
    pop cx
    inc cx
    cmp cx, 1200
    jbe .height
    call CheckHostFpuWord
    call EndOutput
    xor ax, ax
    jmp Exit

NE_END
