; The built-in default palette (_LOADDEFAULTPAL). The table, DefaultPalette
; in tables.inc, is generated from the library's own at build time.

; _LOADDEFAULTPAL(work): the built-in palette into red, green and blue;
; nothing else of the record is read or written.
_LOADDEFAULTPAL:
    EXPORT_ENTER
    USE_WORK bp + 6
    call LoadDefaultPalette
    EXPORT_LEAVE 4

LoadDefaultPalette:
    pushad
    push es
    les di, [CTX(work)]
    xor si, si                  ; entry * 6 in the table
    xor bx, bx                  ; entry * 2 in the arrays
.entry:
    mov ax, [cs:DefaultPalette + si]
    mov [es:di + QW_RED + bx], ax
    mov ax, [cs:DefaultPalette + si + 2]
    mov [es:di + QW_GREEN + bx], ax
    mov ax, [cs:DefaultPalette + si + 4]
    mov [es:di + QW_BLUE + bx], ax
    add si, 6
    add bx, 2
    cmp bx, 512
    jb .entry
    pop es
    popad
    ret
