; The nearest palette entry of a colour, cached per histogram cell: the
; first colour looked up in a cell decides the index of the whole cell.

; AX = the palette index of the colour in the Ctx's colour (red, green,
; blue, each 0 .. 255): the cell's cached index, or the nearest entry,
; stored in the cell's node (made with count 0 where missing) before it is
; returned. Carry set only when the node cannot be had.
NearestIndex:
    push es
    push di
    push bx
    push cx
    push dx
    mov ax, [CTX(colour)]
    shr ax, 3
    mov cx, [CTX(colour) + 2]
    shr cx, 3
    mov dx, [CTX(colour) + 4]
    shr dx, 3
    CELL_OF
    call HistNodeOf
    jc .done
    mov ax, [es:di + CN_INDEX]
    cmp ax, -1
    jne .found
    call SearchPalette
    mov [es:di + CN_INDEX], ax
.found:
    clc
.done:
    pop dx
    pop cx
    pop bx
    pop di
    pop es
    ret

; ECX += squares[|palette array %1 [i] - the colour's component %2|] for
; entry i = EBX of the record at FS:ESI.
%macro SQUARED_DIFFERENCE 2
    movsx eax, word [fs:esi + ebx * 2 + %1]
    movsx edx, word [CTX(colour) + %2]
    sub eax, edx
    cdq
    xor eax, edx
    sub eax, edx
    add ecx, [fs:esi + eax * 4 + QW_SQUARES]
%endmacro

; AX = the entry at the smallest squared distance from the Ctx's colour,
; through the record's squares: sq[|red[i] - red|] + sq[|green[i] - green|]
; + sq[|blue[i] - blue|]; the lowest index wins a tie.
SearchPalette:
    push fs
    push esi
    push edi
    push ebx
    push ecx
    push edx
    lfs si, [CTX(work)]
    movzx esi, si
    mov edi, 0x7FFFFFFF         ; the best distance so far
    mov word [CTX(best)], 0
    xor ebx, ebx
.entry:
    xor ecx, ecx
    SQUARED_DIFFERENCE QW_RED, 0
    SQUARED_DIFFERENCE QW_GREEN, 2
    SQUARED_DIFFERENCE QW_BLUE, 4
    cmp ecx, edi
    jge .notNearer
    mov edi, ecx
    mov [CTX(best)], bx
.notNearer:
    inc bx
    cmp bx, 256
    jb .entry
    mov ax, [CTX(best)]
    pop edx
    pop ecx
    pop ebx
    pop edi
    pop esi
    pop fs
    ret
