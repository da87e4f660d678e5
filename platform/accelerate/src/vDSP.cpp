// The vDSP subset: clip and products. Plain loops the compiler vectorises; strides other
// than 1 take the general path.
#include <Accelerate/Accelerate.h>

extern "C" void vDSP_vclip(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D,
                           vDSP_Stride ID, vDSP_Length N) {
    // A min then a max (minps/maxps): below lo gives lo, above hi gives hi, NaN stays NaN.
    const float lo = *B;
    const float hi = *C;
    if (IA == 1 && ID == 1) {
        for (vDSP_Length i = 0; i < N; ++i) {
            const float upper = hi < A[i] ? hi : A[i];
            D[i] = lo > upper ? lo : upper;
        }
        return;
    }
    for (vDSP_Length i = 0; i < N; ++i) {
        const float upper = hi < A[i * IA] ? hi : A[i * IA];
        D[i * ID] = lo > upper ? lo : upper;
    }
}

namespace {
// The float and double products: the unit-stride loop vectorises, other strides go the long way.
template <class T>
void multiply(const T* A, vDSP_Stride IA, const T* B, vDSP_Stride IB, T* C, vDSP_Stride IC,
              vDSP_Length N) {
    if (IA == 1 && IB == 1 && IC == 1) {
        for (vDSP_Length i = 0; i < N; ++i)
            C[i] = A[i] * B[i];
        return;
    }
    for (vDSP_Length i = 0; i < N; ++i)
        C[i * IC] = A[i * IA] * B[i * IB];
}
} // namespace

extern "C" void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C,
                          vDSP_Stride IC, vDSP_Length N) {
    multiply(A, IA, B, IB, C, IC, N);
}

extern "C" void vDSP_vmulD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB,
                           double* C, vDSP_Stride IC, vDSP_Length N) {
    multiply(A, IA, B, IB, C, IC, N);
}
