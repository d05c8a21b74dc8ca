function varargout = datascreen(varargin)
% DATASCREEN  Screening blocks and the largest useful lambda1 from the data, tile by tile.
%
%   [LABELS, NBLOCKS] = DATASCREEN(X, w, lambda1, lambda2)
%   [LABELS, NBLOCKS, PAIRS] = DATASCREEN(X, w, lambda1, lambda2, standardize, threads)
%   M = DATASCREEN(X, w, 'lambda1max', lambda2, standardize, threads)
%   M2 = DATASCREEN(X, w, lambda1, 'lambda2max', standardize, threads, labels)
%
%   What SCREENING finds on the stack w_k*S_k, without forming the
%   p-by-p-by-K covariance stack: the covariances are formed tile by tile
%   (128 variables a side) from the data, tested and dropped, so memory is
%   a copy of the data and O(p) beyond it (plus PAIRS when asked for).
%
%   X is a 1-by-K or K-by-1 cell of real double n_k-by-p data matrices
%   (rows are samples, n_k >= 2, the same p columns in every layer, finite
%   values). Each layer is centred on its own column means, and
%     S_k(i,j) = (x_1i*x_1j + ... + x_ni*x_nj) / n_k
%   over the centred columns, summed in sample order with every product
%   rounded on its own; with standardize true, S_k(i,j) / (s_i*s_j) with
%   s_i = sqrt(S_k(i,i)), the correlation as FUSED_PRECISION's Standardize
%   forms it. w holds K positive, finite layer weights (FUSED_PRECISION's
%   w_k, by default the sample sizes). A pair i < j is marked where the
%   fused-lasso proximal point of its layer vector y_k = w_k*S_k(i,j) under
%   lambda1 and lambda2 is not all zero, by the very test SCREENING applies:
%   a stack formed in the same order gives SCREENING's M bit for bit.
%
%   LABELS (1-by-p) gives each variable its connected component of the
%   marked pairs, numbered 1, 2, ... in the order of their smallest
%   variable; NBLOCKS is their number. PAIRS lists the marked pairs as rows
%   [i j], i < j, sorted by j and then i, as [i, j] = find(triu(M, 1))
%   lists them (it grows with the marked pairs: ask for it only when they
%   are few).
%
%   M is the smallest lambda1 at which no pair is marked at this lambda2:
%   with M0 the largest of 0 and (|y_s + ... + y_e| - lambda2*ends) /
%   (e-s+1) over every pair and run of layers s..e (ends: the run's
%   neighbouring layers outside it, 0 for the whole vector), M is the
%   smallest double at or above M0 at which SCREENING would mark nothing.
%   With lambda2 = Inf nothing is ever marked and M is 0.
%
%   M2 is the smallest lambda2 at which, at this lambda1, no pair of
%   variables with different labels is joined through the fusion: the
%   largest, over the pairs i < j with labels(i) ~= labels(j), of
%     (|y_s + ... + y_e| - (e-s+1)*lambda1) / ends
%   over the runs s..e of layers with ends >= 1 (0 when none is positive):
%   the chain's threshold of FUSIONBOUND's 'pairs' form at C = 0, bit for
%   bit, for the pairs between the blocks. The whole vector's condition
%   |y_1 + ... + y_K| <= K*lambda1, which no lambda2 changes, is the fully
%   fused problem's own and is taken to hold: it does between the blocks of
%   that problem (for example LABELS at lambda2 = the fusion bound of
%   FUSIONBOUND's 'bound' form). labels is a vector of p whole numbers,
%   1:p when left out (every pair counts). With lambda1 = Inf or K = 1,
%   M2 is 0.
%
%   Options, in order (defaults in brackets):
%     standardize  true or false [false]: correlations instead of covariances
%     threads      worker threads, a whole number from 1 to 1024 [1]; the
%                  results do not depend on it
%   lambda1 and lambda2 are non-negative scalars (Inf is allowed).
%
%   Time grows as p^2 * (n_1 + ... + n_K); at p = 20000, K = 4, n_k = 200
%   a call takes seconds on a few threads (docs/performance.md).
%
%   Bad calls raise an error with one of the identifiers
%     datascreen:nargin             not 4 to 7 inputs (7 only for 'lambda2max')
%     datascreen:nargout            more than 3 outputs (more than 1 for 'lambda1max'
%                                   or 'lambda2max')
%     datascreen:notCell            X not a non-empty 1-by-K or K-by-1 cell
%     datascreen:notRealFullDouble  a layer of X, or w, not a real, full double array
%     datascreen:notMatrix          a layer of X with more than two dimensions
%     datascreen:pMismatch          layers with different numbers of columns
%     datascreen:tooFewSamples      a layer with fewer than 2 rows
%     datascreen:tooLarge           rows, columns or layers beyond 2^31-1
%     datascreen:nonFinite          a NaN or Inf in the data (named)
%     datascreen:badWeights         w not K positive, finite weights
%     datascreen:notRealScalar      lambda1 or lambda2 not a real scalar
%     datascreen:badWeight          lambda1 or lambda2 negative or NaN
%     datascreen:badMode            lambda1 given as text other than 'lambda1max', or
%                                   lambda2 as text other than 'lambda2max'
%     datascreen:badLabels          labels not p whole numbers
%     datascreen:badStandardize     standardize not true or false
%     datascreen:badThreads         threads not a whole number from 1 to 1024
%     datascreen:zeroVariance       standardize with a constant variable (named)
%     datascreen:notRepresentable   a variance (times its weight) above 2^1000
%     datascreen:outOfMemory        the copies of the data or the pairs could not be allocated
%
%   Example: the blocks fused_precision would solve, at p = 20000 from data
%     w = cellfun(@(x) size(x, 1), X);
%     m = datascreen(X, w, 'lambda1max', 0, true, 8);
%     [labels, nblocks] = datascreen(X, w, m / 2, 0, true, 8);
%     [~, order] = sort(labels);   % stable: variables stay in order within a block
%     blocks = mat2cell(order, 1, accumarray(labels(:), 1).');   % blocks{b}: block b's variables
%
%   See also SCREENING, FUSIONBOUND, FUSED_PRECISION, FUSED_PRECISION_PATH, BUILD_PLUGINS.

  error('datascreen:notBuilt', ...
        'datascreen is not built: run build_plugins (or make test) first.');
end
