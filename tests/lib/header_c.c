/* The public header compiled as C: its types and declarations must be valid
 * C, and C must see the same layout as C++. */
#include <morvelta.h>
/* The optional helpers too, as C. */
#include <morvelta_dib.h>

#include <stddef.h>

size_t HeaderCLayout(int what);

size_t HeaderCLayout(int what)
{
    switch (what) {
    case 0: return sizeof(QuantWork);
    case 1: return offsetof(QuantWork, red);
    case 2: return offsetof(QuantWork, green);
    case 3: return offsetof(QuantWork, blue);
    case 4: return offsetof(QuantWork, boxes);
    case 5: return offsetof(QuantWork, squares);
    case 6: return offsetof(QuantWork, histogram);
    case 7: return sizeof(ColorBox);
    case 8: return sizeof(ColorNode);
    case 9: return offsetof(ColorNode, count);
    case 10: return (size_t)(PAL_MEDIANCUT + PAL_POPULARITY * 10 + PAL_DEFAULT * 100);
    case 11: return (size_t)(DITHER_NONE + DITHER_ORDERED * 10 + DITHER_JITTER * 100);
    case 12: {
        /* Every function of the interface, named from C. */
        void *(MORVELTA_CALL *quantize)(const void *, int16_t, int16_t, ProgressProc) = QUANTIZEDIB;
        void *(MORVELTA_CALL *dither)(const void *, int16_t, QuantWork *) = _DITHER;
        void (MORVELTA_CALL *jitter)(int32_t, int32_t, int16_t *, int16_t *, int16_t *) = _JITTER;
        void (MORVELTA_CALL *mbox)(QuantWork *) = _M_BOX;
        void (MORVELTA_CALL *loadpal)(QuantWork *) = _LOADDEFAULTPAL;
        return (size_t)(quantize != NULL) + (dither != NULL) + (jitter != NULL) +
               (mbox != NULL) + (loadpal != NULL) + (size_t)WEP(0) + (size_t)___EXPORTEDSTUB();
    }
    default: return 0;
    }
}
