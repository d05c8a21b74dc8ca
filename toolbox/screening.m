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
