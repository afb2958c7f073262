#!/bin/bash
# instructions.sh OBJDUMP EXE...: fails when the code section of a shipped
# 32-bit launcher holds an instruction that the 386 lacks: a conditional
# move, a long NOP, any MMX or SSE register, anything of the 486 or later.
# startsetup claims Windows 4.0, which runs on a 386; startproduct claims
# 5.0, which runs on a Pentium without conditional moves; both are built
# for the 386. The section also holds the launchers' strings, whose
# printable bytes disassemble to one-byte instructions of the 386.
set -euo pipefail
objdump=$1
shift

# The 386's instructions as objdump spells them in Intel syntax, without the
# x87's: the launchers do no floating point, and a 386 may have no
# coprocessor. objdump spells popa and pusha after an operand-size prefix
# (the letters "fa" and "f`" of a string) popaw and pushaw.
allowed=" aaa aad aam aas adc add and arpl bound bsf bsr bt btc btr bts call cbw
    cdq clc cld cli clts cmc cmp cmps cmpsb cmpsd cmpsw cwd cwde daa das dec div
    enter hlt idiv imul in inc ins insb insd insw int int3 into iret iretd
    ja jae jb jbe jcxz je jecxz jg jge jl jle jmp jne jno jnp jns jo jp js
    lahf lar lds lea leave les lfs lgdt lgs lidt lldt lmsw lods lodsb lodsd lodsw
    loop loope loopne lsl lss ltr mov movs movsb movsd movsw movsx movzx mul neg
    nop not or out outs outsb outsd outsw pop popa popad popf popfd push pusha
    pushad pushaw popaw pushf pushfd rcl rcr ret retf rol ror sahf sal sar sbb scas scasb scasd
    scasw seta setae setb setbe sete setg setge setl setle setne setno setnp setns
    seto setp sets sgdt shl shld shr shrd sidt sldt smsw stc std sti stos stosb
    stosd stosw str sub test verr verw xchg xlat xor "
allowed=" $(echo $allowed) "
prefixes=" cs ds es fs gs ss data16 addr16 lock rep repe repne repz repnz "

status=0
for exe in "$@"; do
    count=0
    beyond=()
    while IFS=$'\t' read -r address text; do
        read -ra words <<<"$text"
        i=0
        while [[ $prefixes == *" ${words[i]:-} "* ]]; do
            i=$((i + 1))
        done
        mnemonic=${words[i]:-}
        mnemonic=${mnemonic%%,*}            # a branch hint: js,pn
        operands=${words[*]:i+1}
        count=$((count + 1))
        if [[ $allowed != *" $mnemonic "* ]] ||
            [[ $mnemonic == nop && -n $operands ]] ||    # the Pentium Pro's long NOP
            [[ $operands =~ (^|[^a-z])[xyz]?mm[0-9] ]]; then
            beyond+=("${address// /} $text")
        fi
    done < <("$objdump" -d -M intel --no-show-raw-insn -j .text "$exe" | grep -P '^ *[0-9a-f]+:\t')
    name=$(basename "$exe")
    if ((count == 0)); then
        echo "$name: no instructions found in .text"
        status=1
    elif ((${#beyond[@]})); then
        echo "$name: ${#beyond[@]} of $count instructions in .text are beyond the 386:"
        printf '    %s\n' "${beyond[@]}"
        status=1
    else
        echo "$name: $count instructions in .text, none beyond the 386"
    fi
done
exit $status
