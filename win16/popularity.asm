; The popularity palette: the corners, then the 248 most frequent cells,
; most frequent first; among equal counts the lower cell first and kept.
; Entries the image leaves unfilled hold (0,0,0), a copy of entry 0, which
; the nearest-colour search never chooses. No progress texts.

BuildPopularityPalette:
    pushad
    push es
    les di, [CTX(work)]
    movzx edi, di
    xor esi, esi
.corner:
    call CornerCell
    xor ecx, ecx
    call HistAdd                ; a node for every corner, no count changed
    mov ax, bx
    call CornerCoordinates
    push si
    add si, si
    mov [es:edi + esi + QW_RED], ax
    mov [es:edi + esi + QW_GREEN], cx
    mov [es:edi + esi + QW_BLUE], dx
    pop si
    inc si
    cmp si, 8
    jb .corner
.empty:
    push si
    add si, si
    mov word [es:edi + esi + QW_RED], 0
    mov word [es:edi + esi + QW_GREEN], 0
    mov word [es:edi + esi + QW_BLUE], 0
    add si, si
    mov dword [CTX(kept) + si], 0
    pop si
    inc si
    cmp si, 256
    jb .empty

    xor bx, bx                  ; the cell
.cell:
    push di
    push es
    call TableEntry
    cmp dword [es:di], 0
    je .skip
    call HistCount
    pop es
    pop di
    cmp eax, [CTX(kept) + 255 * 4]
    jbe .next
    ; In behind every entry of an equal or higher count, the smaller ones
    ; moved down by one and the last dropped.
    mov si, 255
.place:
    cmp si, 8
    jbe .placed
    push si
    shl si, 2
    cmp [CTX(kept) + si - 4], eax
    pop si
    jae .placed
    push eax
    push si
    shl si, 2
    mov eax, [CTX(kept) + si - 4]
    mov [CTX(kept) + si], eax
    shr si, 1
    mov ax, [es:edi + esi + QW_RED - 2]
    mov [es:edi + esi + QW_RED], ax
    mov ax, [es:edi + esi + QW_GREEN - 2]
    mov [es:edi + esi + QW_GREEN], ax
    mov ax, [es:edi + esi + QW_BLUE - 2]
    mov [es:edi + esi + QW_BLUE], ax
    pop si
    pop eax
    dec si
    jmp .place
.placed:
    push si
    shl si, 2
    mov [CTX(kept) + si], eax
    shr si, 1
    mov ax, bx
    call CornerCoordinates      ; the cell's coordinates
    mov [es:edi + esi + QW_RED], ax
    mov [es:edi + esi + QW_GREEN], cx
    mov [es:edi + esi + QW_BLUE], dx
    pop si
    jmp .next
.skip:
    pop es
    pop di
.next:
    inc bx
    cmp bx, HIST_CELLS
    jb .cell
    call ScalePaletteTo8Bits
    pop es
    popad
    ret
