function varargout = layerprox(varargin)
% LAYERPROX  Fused-lasso proximal step on listed entries of a stack of layers.
%
%   Z = LAYERPROX(X, Y, U, V, lambda1, lambda2, n)   (recommended)
%   LAYERPROX(X, Y, U, V, lambda1, lambda2, n)       (in place)
%
%   X and Y are p-by-p-by-K real double arrays (a single p-by-p matrix is
%   K = 1); Y may have more elements than X, and only X's shape is used.
%   For each of the first n pairs (u, v) = (U(i), V(i)), zero-based, the
%   layer vector y = Y(v+1, u+1, :) is replaced by the minimiser x of
%
%     1/2*sum_k (x_k - y_k)^2 + lambda1*sum_k |x_k| + lambda2*sum_k |x_{k+1} - x_k|
%
%   and x is written at row v+1, column u+1 and at row u+1, column v+1 of
%   every layer. Pairs are processed in order; a later pair overwrites an
%   earlier one. Then every diagonal entry is copied from Y. Entries that
%   are not listed keep the value of X.
%
%   The positions are computed as p*u + v and p*v + u and then truncated,
%   so index values that are not whole act only through that combined
%   position. n is truncated too (2.9 means two pairs).
%
%   Z = LAYERPROX(...) returns the stepped copy of X and changes no input,
%   also when X and Y are the same variable.
%
%   LAYERPROX(...) with no output writes into the storage of X. Every
%   variable that shares that storage changes too (after B = X, B changes),
%   and when Octave converted X for the call (a range such as 1:4, or a
%   diagonal matrix such as eye(p)) the result is silently lost. Use this
%   form only when the caller owns X outright. When X and Y are the same
%   array, later pairs see the writes of earlier ones.
%
%   Accuracy at large lambda2. Every result is fixed to the last bit, and
%   the steps that give it add and subtract multiples of lambda2, so with
%   K >= 3 their rounding grows with it: about 1.5e-16*lambda2 (1.6e-6 at
%   lambda2 = 1e10, 2 at 1e16), whatever the size of y; K = 1 computes
%   (y - lambda2) + lambda2. Yet a layer vector y is fused completely (all
%   x_k equal, to the shrunk mean of y) by every lambda2 at or above
%   max_k |(y_1 - m) + ... + (y_k - m)|, m the mean of y, and larger
%   weights change nothing in exact arithmetic. So callers should pass
%   min(lambda2, such a bound), as FUSED_PRECISION does, rather than a huge
%   lambda2.
%
%   lambda1 and lambda2 are non-negative scalars (Inf is allowed). Bad calls
%   raise an error, before anything is written, with one of the identifiers
%     layerprox:nargin             fewer than 7 inputs
%     layerprox:nargout            more than 1 output
%     layerprox:notRealFullDouble  X, Y, U or V not a real, full double array
%     layerprox:notSquareStack     X not p-by-p-by-K
%     layerprox:tooLarge           p*p not below 2^31, or K above 2^31-1
%     layerprox:sourceTooSmall     Y with fewer elements than X
%     layerprox:notRealScalar      lambda1, lambda2 or n not a real scalar
%     layerprox:badWeight          a negative or NaN weight
%     layerprox:badCount           n negative, NaN or infinite
%     layerprox:countExceedsIndices  n above the length of U or V
%     layerprox:badIndex           a pair whose position is outside a layer
%     layerprox:outOfMemory        the scratch memory or the result failed
%
%   See also SCREENING, BUILD_PLUGINS.

  error('layerprox:notBuilt', ...
        'layerprox is not built: run build_plugins (or make test) first.');
end
