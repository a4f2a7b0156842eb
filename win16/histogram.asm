; The sparse colour histogram: 32768 cells of the top five bits of each
; component, one ColorNode per touched cell, reached through the record's
; table of far pointers (128 KB, two tiles). The nodes count pixels while
; the palette is built and cache each cell's palette index while the image
; is mapped.

HIST_COUNT_MAX equ 65535

; BX = the cell of the 5-bit coordinates AX (red), CX (green), DX (blue).
%macro CELL_OF 0
    mov bx, ax
    shl bx, 5
    or bx, cx
    shl bx, 5
    or bx, dx
%endmacro

; ES:DI = the node of the cell BX, made with count 0 and index -1 when the
; cell has none. Carry set, the table unchanged, when no node can be had.
HistNodeOf:
    call TableEntry
    cmp dword [es:di], 0
    je .make
    les di, [es:di]
    clc
    ret
.make:
    call NewNode
    jc .fail
    push eax
    mov eax, [CTX(node)]
    mov [es:di], eax
    les di, [CTX(node)]
    mov word [es:di + CN_INDEX], -1
    mov dword [es:di + CN_COUNT], 0
    pop eax
    clc
.fail:
    ret

; HistAdd on the cell BX: adds ECX (taken as unsigned, saturating at 65535)
; to its count, making its node with index -1 where it has none. The index
; of an existing node is never touched. Carry set when no node can be had.
HistAdd:
    push es
    push di
    push ecx
    call Saturate
    call HistNodeOf
    jc .done
    add ecx, [es:di + CN_COUNT]
    call Saturate
    mov [es:di + CN_COUNT], ecx
    clc
.done:
    pop ecx
    pop di
    pop es
    ret

; HistSet on the cell BX: sets its count to ECX (saturating at 65535),
; making its node with index -1 where it has none. Carry set when no node
; can be had.
HistSet:
    push es
    push di
    push ecx
    call Saturate
    call HistNodeOf
    jc .done
    mov [es:di + CN_COUNT], ecx
    clc
.done:
    pop ecx
    pop di
    pop es
    ret

; ECX = ECX taken as unsigned, 65535 when above it.
Saturate:
    cmp ecx, HIST_COUNT_MAX
    jbe .done
    mov ecx, HIST_COUNT_MAX
.done:
    ret

; The count of the cell BX in EAX: 0 for a cell without a node.
HistCount:
    push es
    push di
    call TableEntry
    xor eax, eax
    cmp dword [es:di], 0
    je .done
    les di, [es:di]
    mov eax, [es:di + CN_COUNT]
.done:
    pop di
    pop es
    ret

; The histogram pass of QUANTIZEDIB: every pixel of every row counted into
; its cell, rows in memory order, "Finding all colors, N%" before each row.
; Carry set when a node cannot be had.
HistCountImage:
    pushad
    push es
    mov dword [CTX(y)], 0
.row:
    call RowsToWalk
    mov eax, [CTX(y)]
    cmp eax, ecx
    jae .done
    call HasProgress
    jz .counting
    mov ecx, [CTX(rows)]
    call RowPercent
    mov si, FindingText
    call SendFormatted
.counting:
    mov eax, [CTX(y)]
    imul eax, [CTX(inStride)]
    add eax, [CTX(pixels)]
    mov dx, [CTX(dibSel)]
    call HugeAddress
    mov si, di
    mov edx, [CTX(width)]
.pixel:
    or edx, edx
    jz .nextRow
    mov cl, [es:si]             ; blue
    HUGE_NEXT es, si
    mov ch, [es:si]             ; green
    HUGE_NEXT es, si
    mov al, [es:si]             ; red
    HUGE_NEXT es, si
    movzx bx, al
    and bl, 0xF8
    shl bx, 7
    movzx di, ch
    and di, 0xF8
    shl di, 2
    or bx, di
    movzx di, cl
    shr di, 3
    or bx, di
    push ecx
    mov ecx, 1
    call HistAdd
    pop ecx
    jc .fail
    dec edx
    jmp .pixel
.nextRow:
    inc dword [CTX(y)]
    jmp .row
.done:
    pop es
    popad
    clc
    ret
.fail:
    pop es
    popad
    stc
    ret

FindingText: db "Finding all colors, %d%%", 0
