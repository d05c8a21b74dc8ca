function varargout = penaltyscreen(varargin)
% PENALTYSCREEN  Entries of a stack whose proximal point under any penalty is not zero.
%
%   M = PENALTYSCREEN(S, lambda1, lambda2, PENALTY)
%
%   SCREENING for the penalties of FUSED_PRECISION's 'Fusion',
%   'PenaltyWeights' (and 'PenalizeDiagonal', which does not change it).
%   S is a p-by-p-by-K real double array; PENALTY a scalar struct with the
%   optional fields
%     fusion            'chain' (default), 'all' or 'group'
%     penalizeDiagonal  false (default) or true
%     weights           [] (all 1), or p-by-p or p-by-p-by-K multipliers
%                       c >= 0 of lambda1 (Inf allowed off the diagonal)
%   M(i,j) = 1 where zero is not the proximal point of the layer vector
%   y = S(max(i,j), min(i,j), :) with l1_k = lambda1*c_k(i,j), that is where
%     'group':  sum_k max(|y_k| - l1_k, 0)^2 > lambda2^2
%     'all':    |sum_{k in R} y_k| > sum_{k in R} l1_k + lambda2*|R|*(K-|R|)
%               for some set R of layers
%     'chain':  |y_s + ... + y_e| > sum_{k=s..e} l1_k + lambda2*(ends of
%               the run s..e with a neighbouring layer outside it)
%               for some run s..e
%   and 0 elsewhere, the diagonal included (a layer with l1_k = Inf drops
%   out of every set and run). Only the lower triangles of S and of the
%   weights are read; M is symmetric. Where the chain has one l1 in every
%   layer of an entry (no weights, or weights shared by the layers) its test
%   is SCREENING's own, bit for bit; otherwise the sums are formed from
%   exact differences in double-double arithmetic, so the answer is exact
%   unless the two sides agree to about 100 bits; equality passes. lambda2
%   = Inf is the limit of large lambda2: 'group' marks nothing, 'all' and
%   'chain' mark the entries whose whole vector exceeds its l1
%   (|sum_k y_k| > sum_k l1_k). FUSIONBOUND's 'pairs' form gives, at zero,
%   the lambda2 at which each entry stops being marked.
%
%   lambda1 and lambda2 are non-negative scalars (Inf is allowed). Errors:
%   penaltyscreen:nargin, :nargout, :notRealFullDouble, :notSquareStack,
%   :tooLarge, :notRealScalar, :badWeight, :badPenalty (a penalty struct,
%   field or weight that is not as above), :outOfMemory.
%
%   See also SCREENING, PENALTYPROX, PENALTYVALUE, FUSIONBOUND, FUSED_PRECISION.

  error('penaltyscreen:notBuilt', ...
        'penaltyscreen is not built: run build_plugins (or make test) first.');
end
