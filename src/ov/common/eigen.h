// Eigen for every file that uses it: include this, never an <Eigen/...> header. GCC 12 reports
// its own AVX-512 intrinsics (_mm512_undefined_*, reached through Eigen's packet code) as reading
// uninitialised values (GCC PR 105593, fixed in GCC 13); the two reports are silenced for these
// headers alone, which are read here first. EIGEN_DONT_PARALLELIZE comes with ov_common.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SVD>
#pragma GCC diagnostic pop
