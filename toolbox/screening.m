function varargout = screening(varargin)
% SCREENING  Entries of a stack whose fused-lasso proximal point is not zero.
%
%   M = SCREENING(S, lambda1, lambda2)
%
%   S is a p-by-p-by-K real double array (a single p-by-p matrix is K = 1).
%   M is the p-by-p matrix with M(i, j) = 1 where the proximal point of the
%   layer vector S(max(i,j), min(i,j), :) under the weights lambda1
%   (sparsity) and lambda2 (fusion) is not the all-zero vector, and 0
%   elsewhere, the diagonal included. Only the part of every layer below
%   the diagonal is read, and M is symmetric. A vector is screened out
%   when, for every run of consecutive layers s..e,
%
%     |S_s + ... + S_e| <= lambda1*(e-s+1) + lambda2*(number of ends of
%                          the run with a neighbouring layer outside it).
%
%   The connected components of M split a joint estimation problem into
%   independent blocks. A stack with no layers (K = 0) gives zeros(p).
%
%   Accuracy at large lambda2. The bounds are formed with lambda2 in them,
%   so their rounding grows with lambda2: at lambda2 = 2^60 the whole-vector
%   bound K*lambda1 is computed as (lambda1 - lambda2) + ... and comes out
%   0, and beyond about 1e16*lambda1 entries whose proximal point is zero
%   are kept. An entry's vector is fused completely by every lambda2 at or
%   above max_k |(S_1 - m) + ... + (S_k - m)| (m the mean of its layer
%   values), and larger weights screen exactly the same in exact
%   arithmetic, so callers should pass min(lambda2, such a bound), as
%   FUSED_PRECISION does.
%
%   lambda1 and lambda2 are non-negative scalars (Inf is allowed). Bad calls
%   raise an error with one of the identifiers
%     screening:nargin             not exactly 3 inputs
%     screening:nargout            more than 1 output
%     screening:notRealFullDouble  S not a real, full double array
%     screening:notSquareStack     S not p-by-p-by-K
%     screening:tooLarge           p*p not below 2^31, or K above 2^31-1
%     screening:notRealScalar      a weight that is not a real scalar
%     screening:badWeight          a negative or NaN weight
%     screening:outOfMemory        the scratch memory failed
%
%   See also LAYERPROX, BUILD_PLUGINS.

  error('screening:notBuilt', ...
        'screening is not built: run build_plugins (or make test) first.');
end
