; The work record and the state of one exported call: the call's frame
; (Ctx), the far pointers of the record and of its histogram table, the
; allocator of the histogram's nodes, global blocks, the progress texts and
; their percentages.

; QuantWork, far pointers and no gaps: 9736 bytes.
QW_PROGRESS equ 0           ; far pointer to the host's ProgressProc, or 0:0
QW_RED equ 4                ; 256 int16
QW_GREEN equ 516
QW_BLUE equ 1028
QW_BOXES equ 1540           ; 256 ColorBox of 28 bytes
QW_SQUARES equ 8708         ; 256 int32
QW_HISTOGRAM equ 9732       ; far pointer to 32768 far pointers to ColorNode
QW_SIZE equ 9736

; ColorNode, 6 bytes.
CN_INDEX equ 0              ; int16, -1 until the cell is searched
CN_COUNT equ 2              ; int32, 0 .. 65535
CN_SIZE equ 6

; ColorBox, 28 bytes.
CB_RMIN equ 0
CB_RMAX equ 2
CB_GMIN equ 4
CB_GMAX equ 6
CB_BMIN equ 8
CB_BMAX equ 10
CB_RMEAN equ 12
CB_GMEAN equ 16
CB_BMEAN equ 20
CB_COUNT equ 24
CB_SIZE equ 28

GMEM_MOVEABLE equ 0x0002
GMEM_ZEROINIT equ 0x0040
GMEM_DDESHARE equ 0x2000

HIST_CELLS equ 32768
HIST_TABLE_BYTES equ HIST_CELLS * 4

; Nodes come from global blocks of 10922 nodes (65532 bytes), carved in
; order: a photograph touches up to 32768 cells, more than the system has
; selectors, and so a node's block is found again from its selector
; (GlobalHandle). At most four blocks serve one call.
NODE_BLOCK_BYTES equ 65532
NODE_BLOCKS_MAX equ 8

; The state of one exported call, in its frame; BP - Ctx_size is its start.
struc Ctx
    .text: resb 80          ; the formatted progress text
    .work: resd 1           ; the QuantWork: offset, selector
    .ahincr: resw 1         ; __AHINCR
    .tableOff: resd 1       ; the histogram table: offset (as 32 bits)
    .tableSel: resw 1       ; and first selector
    .nodeSel: resw 1        ; the node block being carved (0: none yet)
    .nodeNext: resw 1       ; its next free offset
    .node: resd 1           ; the last node made: offset, selector
    .blockCount: resw 1     ; node blocks made by this call
    .blocks: resw NODE_BLOCKS_MAX ; and their selectors
    .fpuWord: resw 1        ; the caller's coprocessor control word
    .fpuRow: resq 1
    .fpuRows: resq 1
    ; The input picture, as DibCheckInput finds it.
    .dibOff: resw 1
    .dibSel: resw 1
    .width: resd 1
    .height: resd 1         ; biHeight as stored
    .rows: resd 1           ; |biHeight|
    .inStride: resd 1
    .outStride: resd 1
    .outImage: resd 1       ; rows * outStride, the output's biSizeImage
    .pixels: resd 1         ; row 0, linear from the DIB's selector
    ; The mapping pass.
    .outOff: resw 1
    .outSel: resw 1
    .dither: resw 1
    .y: resd 1
    .col: resd 1
    .srcOff: resw 1
    .srcSel: resw 1
    .dstOff: resw 1
    .dstSel: resw 1
    .colour: resw 3         ; red, green, blue of the pixel being mapped
    ; The median cut and the popularity palette.
    .box: resw 1
    .axis: resw 1
    .best: resw 1
    .bounds: resw 6
    .lo: resw 3
    .hi: resw 3
    .sums: resq 3
    .total: resd 1
    .kept: resd 256
endstruc

%define CTX(f) bp - Ctx_size + Ctx. %+ f

; The frame of an export: BP, the Ctx, then what the host keeps.
%macro EXPORT_ENTER 0
    push bp
    mov bp, sp
    sub sp, Ctx_size
    push esi
    push edi
    push ds
    push fs
    push gs
    movimp ax, __AHINCR
    mov [CTX(ahincr)], ax
    mov word [CTX(nodeSel)], 0
    mov word [CTX(blockCount)], 0
%endmacro

; Leaves an export whose arguments take %1 bytes.
%macro EXPORT_LEAVE 1
    pop gs
    pop fs
    pop ds
    pop edi
    pop esi
    mov sp, bp
    pop bp
    retf %1
%endmacro

; The record whose far pointer is at SS:%1 becomes the call's record, and
; its histogram table the call's table.
%macro USE_WORK 1
    mov eax, [%1]
    mov [CTX(work)], eax
    call TakeTable
%endmacro

; Reads the histogram table's far pointer from the call's record.
TakeTable:
    push es
    push si
    les si, [CTX(work)]
    movzx eax, word [es:si + QW_HISTOGRAM]
    mov [CTX(tableOff)], eax
    mov ax, [es:si + QW_HISTOGRAM + 2]
    mov [CTX(tableSel)], ax
    pop si
    pop es
    ret

; ES:DI = the address at linear offset EAX from the block whose first
; selector is DX.
HugeAddress:
    push eax
    mov di, ax
    shr eax, 16
    imul ax, [CTX(ahincr)]
    add ax, dx
    mov es, ax
    pop eax
    ret

; Steps the huge address in %1:%2 by one byte, to the next tile's selector
; at the end of a tile.
%macro HUGE_NEXT 2
    inc %2
    jnz %%same
    push ax
    mov ax, %1
    add ax, [CTX(ahincr)]
    mov %1, ax
    pop ax
%%same:
%endmacro

; ES:DI = the table entry of the cell BX (0 .. 32767).
TableEntry:
    push eax
    push dx
    movzx eax, bx
    shl eax, 2
    add eax, [CTX(tableOff)]
    mov dx, [CTX(tableSel)]
    call HugeAddress
    pop dx
    pop eax
    ret

; A new node from the call's node blocks, its far pointer in the Ctx's
; node. Carry set when no block can be had. Keeps every register.
NewNode:
    push es
    push fs
    push gs
    pushad
    mov ax, [CTX(nodeSel)]
    or ax, ax
    jz .newBlock
    cmp word [CTX(nodeNext)], NODE_BLOCK_BYTES - CN_SIZE
    jbe .carve
.newBlock:
    cmp word [CTX(blockCount)], NODE_BLOCKS_MAX
    jae .fail
    push GMEM_MOVEABLE
    push dword NODE_BLOCK_BYTES
    callfar GlobalAlloc
    or ax, ax
    jz .fail
    push ax
    callfar GlobalLock
    or dx, dx
    jz .fail
    mov [CTX(nodeSel)], dx
    mov [CTX(nodeNext)], ax
    mov si, [CTX(blockCount)]
    add si, si
    mov [CTX(blocks) + si], dx
    inc word [CTX(blockCount)]
.carve:
    mov ax, [CTX(nodeNext)]
    mov [CTX(node)], ax
    add word [CTX(nodeNext)], CN_SIZE
    mov ax, [CTX(nodeSel)]
    mov [CTX(node) + 2], ax
    popad
    pop gs
    pop fs
    pop es
    clc
    ret
.fail:
    popad
    pop gs
    pop fs
    pop es
    stc
    ret

; Releases the global block whose locked address has the selector AX:
; unlock, then free, each with the handle looked up again. Keeps every
; register but ES, which is 0 afterwards (it may have held the block).
FreeGlobal:
    pushad
    mov si, ax
    push si
    callfar GlobalHandle
    push ax
    callfar GlobalUnlock
    push si
    callfar GlobalHandle
    push ax
    callfar GlobalFree
    popad
    push 0
    pop es
    ret

; Allocates and locks a global block: flags AX, size EBX bytes. DX:AX is
; the locked address, 0:0 when the block cannot be had (nothing is then
; left allocated). Keeps the other registers.
AllocGlobal:
    push es
    push ebx
    push ecx
    push si
    push ax
    push ebx
    callfar GlobalAlloc
    or ax, ax
    jz .none
    mov si, ax
    push ax
    callfar GlobalLock
    or dx, dx
    jnz .done
    push si
    callfar GlobalFree
.none:
    xor ax, ax
    xor dx, dx
.done:
    pop si
    pop ecx
    pop ebx
    pop es
    ret

; AllocQuantWork: the record of a QUANTIZEDIB call, a global block, made
; the call's record: squares[i] = i * i, and its histogram table, a
; zero-filled block of 32768 far pointers. Carry set, nothing left
; allocated, when either cannot be had: a record without its table would
; reach the histogram and the search, which use the table unchecked.
AllocQuantWork:
    pushad
    push es
    mov ax, GMEM_MOVEABLE
    mov ebx, QW_SIZE
    call AllocGlobal
    or dx, dx
    jz .fail
    mov [CTX(work)], ax
    mov [CTX(work) + 2], dx
    mov es, dx
    movzx edi, ax
    xor ecx, ecx
.square:
    mov eax, ecx
    imul eax, eax
    mov [es:edi + QW_SQUARES + ecx * 4], eax
    inc cx
    cmp cx, 256
    jb .square
    mov ax, GMEM_MOVEABLE | GMEM_ZEROINIT
    mov ebx, HIST_TABLE_BYTES
    call AllocGlobal
    or dx, dx
    jz .noTable
    les di, [CTX(work)]
    mov [es:di + QW_HISTOGRAM], ax
    mov [es:di + QW_HISTOGRAM + 2], dx
    call TakeTable
    pop es
    popad
    clc
    ret
.noTable:
    mov ax, [CTX(work) + 2]
    call FreeGlobal
.fail:
    pop es
    popad
    stc
    ret

; FreeQuantWork for the record of a QUANTIZEDIB call: every node of its
; table lies in one of the node blocks this call made, so the blocks are
; released once each, then the table and the record.
FreeQuantWork:
    pushad
    call FreeNodeBlocks
    mov ax, [CTX(tableSel)]
    call FreeGlobal
    mov ax, [CTX(work) + 2]
    call FreeGlobal
    popad
    ret

; Releases the node blocks the call made.
FreeNodeBlocks:
    pushad
    xor bx, bx
.next:
    cmp bx, [CTX(blockCount)]
    jae .done
    mov si, bx
    add si, si
    mov ax, [CTX(blocks) + si]
    call FreeGlobal
    inc bx
    jmp .next
.done:
    mov word [CTX(blockCount)], 0
    mov word [CTX(nodeSel)], 0
    popad
    ret

; ECX = the rows a pass over the pixels visits: all of them, except that
; rows without pixels (width 0) need no visit when no text is to be sent
; for them (a height of 2^31 would otherwise be walked for nothing).
RowsToWalk:
    mov ecx, [CTX(rows)]
    cmp dword [CTX(width)], 0
    jne .done
    call HasProgress
    jnz .done
    xor ecx, ecx
.done:
    ret

; Sends the text at DX:AX to the record's progress callback when it has
; one (HasProgress). Keeps every register: the callback is the host's code.
SendText:
    push es
    push fs
    push gs
    pushad
    les si, [CTX(work)]
    cmp word [es:si + QW_PROGRESS + 2], 0
    je .none
    push dx
    push ax
    call far [es:si + QW_PROGRESS]
.none:
    popad
    pop gs
    pop fs
    pop es
    ret

; Whether the record has a progress callback: ZF clear when it has. A far
; pointer whose selector is 0 is null, whatever its offset.
HasProgress:
    push es
    push si
    les si, [CTX(work)]
    cmp word [es:si + QW_PROGRESS + 2], 0
    pop si
    pop es
    ret

; Formats the format at CS:SI with the 16-bit value AX into the Ctx's text
; (wsprintf is cdecl: the value, the far format, the far buffer, and the
; caller pops them) and sends it. The buffer is in the caller's stack
; segment, SS, not in DGROUP.
SendFormatted:
    push es
    push fs
    push gs
    pushad
    push ax
    push cs
    push si
    push ss
    lea ax, [CTX(text)]
    push ax
    callfar wsprintf
    add sp, 10
    mov dx, ss
    lea ax, [CTX(text)]
    call SendText
    popad
    pop gs
    pop fs
    pop es
    ret

; AX = trunc((row / rows) * 100.0) for row EAX and rows ECX, as C's double
; arithmetic gives it: the quotient and the product each rounded to double
; precision, to nearest, then truncated. The coprocessor runs in the host's
; task, so the caller's control word is put back before anything else runs.
RowPercent:
    mov [CTX(fpuRow)], eax
    mov dword [CTX(fpuRow) + 4], 0
    mov [CTX(fpuRows)], ecx
    mov dword [CTX(fpuRows) + 4], 0
    fnstcw [CTX(fpuWord)]
    fldcw [cs:FpuDoubleNearest]
    fild qword [CTX(fpuRow)]
    fild qword [CTX(fpuRows)]
    fdivp st1, st0
    fmul qword [cs:Hundred]
    fldcw [cs:FpuDoubleTruncate]
    fistp dword [CTX(fpuRow)]
    fldcw [CTX(fpuWord)]
    mov ax, [CTX(fpuRow)]
    ret

; Control words: every exception masked, 53-bit precision, rounding to
; nearest or toward zero. Rounding toward zero must not reach the division
; and the product: 53/100 * 100 would then come out as 52.
FpuDoubleNearest: dw 0x027F
FpuDoubleTruncate: dw 0x0E7F
Hundred: dq 100.0
