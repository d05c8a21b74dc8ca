function fit = fused_precision(data, lambda1, lambda2, varargin)
% FUSED_PRECISION  Joint estimation of K related sparse precision matrices.
%
%   FIT = FUSED_PRECISION(X, lambda1, lambda2)
%   FIT = FUSED_PRECISION(X, lambda1, lambda2, 'Name', value, ...)
%   FIT = FUSED_PRECISION(S, lambda1, lambda2, 'SampleSizes', nk, ...)
%
%   X is a 1-by-K or K-by-1 cell of data matrices, one per layer (condition,
%   stage, time point): X{k} is n_k-by-p, rows are samples, and every layer
%   has the same p columns (variables). Each layer is centred on its own
%   mean and S_k = X_k'*X_k/n_k. Or S is a real p-by-p-by-K stack of
%   covariance matrices, and 'SampleSizes' gives the n_k behind them.
%
%   FUSED_PRECISION minimises, over positive definite Theta_1, ..., Theta_K,
%
%     sum_k w_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1 * sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2 * sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|
%
%   lambda1 >= 0 makes each layer sparse, lambda2 >= 0 ties consecutive
%   layers together (the diagonal is not penalised). With lambda2 = 0 the
%   problem is K separate graphical lassos, layer k with the penalty
%   lambda1/w_k on every off-diagonal entry.
%
%   The penalty in general ('Fusion', 'PenalizeDiagonal', 'PenaltyWeights'
%   below). With multipliers c_k(i,j) >= 0 (all 1 by default) the objective is
%
%     sum_k w_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1 * sum_k sum_{(i,j) in E} c_k(i,j)*|Theta_k(i,j)|
%       + lambda2 * sum_{i~=j} fusion(Theta_1(i,j), ..., Theta_K(i,j))
%
%   where E holds the pairs i~=j, and with 'PenalizeDiagonal', true the
%   diagonal (i,i) too (lambda1 only: the diagonal is never fused), and
%     'chain':  fusion(x) = sum_{k<K} |x_{k+1} - x_k|     (the default, above)
%     'all':    fusion(x) = sum_{k<m} |x_k - x_m|         (every pair of layers)
%     'group':  fusion(x) = sqrt(x_1^2 + ... + x_K^2)     (a shared support)
%   c_k(i,j) = Inf holds Theta_k(i,j) at zero; 0 leaves it unpenalised
%   by lambda1 (the fusion term still applies).
%   Which to choose: 'chain' for ordered layers (stages, time points), where
%   a layer should resemble its neighbours; 'all' for conditions without an
%   order (subtypes, tissues, treatment arms): it pulls every pair of
%   layers toward equal values and gives the same fit, permuted, for every
%   order of the layers; 'group' when the layers should share their edges
%   but not the values on them: it tends to set an entry to zero in all
%   layers at once, and shrinks the values toward zero, not toward each
%   other (it too is the same for every order). For K = 2, 'all' and
%   'chain' are the same penalty; for K = 1, 'group' adds lambda2 to lambda1.
%
%   How lambda1 and lambda2 scale. With the default w_k = n_k, the weights
%   act against n_k times a log-likelihood, so the same selection needs
%   weights that grow with the samples (for example lambda1 = c*n*sqrt(log(p)/n)
%   for n samples per layer); with 'Weights', 'equal' they are on the scale
%   of a single graphical lasso's penalty. With 'Weights', 'sqrt'
%   (w_k = sqrt(n_k), the default of FUSED_PRECISION_PATH) layer k's
%   penalty per sample is lambda1/sqrt(n_k), the rate at which its noise
%   shrinks: one lambda1 = c*sqrt(log(p)) then means the same for layers of
%   any size, and a small layer is not left without edges as it is with
%   w_k = n_k (penalty lambda1/n_k per sample, which favours the large
%   layers). Multiplying a variable by c
%   multiplies its variance by c^2 and divides its precision entries by c:
%   the penalty then means something else for each variable, which is why
%   'Standardize', true (correlations, every variance 1) is the usual
%   choice for data in mixed units. Scaling all data by c is the same as
%   dividing lambda1 and lambda2 by c^2.
%
%   Options (names are case-insensitive; an unknown name is an error):
%     'SampleSizes'   1-by-K sample sizes n_k; required with a covariance
%                     stack, taken from the rows of X otherwise.
%     'Weights'       'samples' (w_k = n_k, default), 'sqrt' (w_k =
%                     sqrt(n_k)), 'equal' (w_k = 1), or a positive 1-by-K
%                     vector w.
%     'Standardize'   false (default) or true: use the correlation matrices
%                     instead of the covariances. Theta is then the precision
%                     of the standardised variables; FIT.scale holds the
%                     standard deviations, and
%                     diag(1./FIT.scale(:,k))*FIT.Theta(:,:,k)*diag(1./FIT.scale(:,k))
%                     is layer k on the data's own scale (same zeros).
%     'Method'        'newton' (default): a proximal Newton method, whose
%                     step solves a quadratic model of the smooth part by
%                     coordinate descent over the entries that can be non-zero
%                     (PROXNEWTON). 'admm' is accepted for older code: it
%                     warns (fused_precision:admmRetired) and solves by the
%                     Newton method, which stops at the same residual and gap.
%     'Tolerance'     1e-6 (default): the solve stops when the residual R
%                     below is at most this.
%     'MaxIterations' iteration limit of each block: 200 Newton steps by
%                     default.
%     'Parallel'      1 (default, serial), or the number N of workers that
%                     solve the blocks side by side: in Octave with
%                     parcellfun of the parallel package (Debian:
%                     octave-parallel), in MATLAB with parfor on the current
%                     parallel pool, which may be a cluster's. Each worker's
%                     BLAS gets min(B, floor(C/N)) threads, at least one, for
%                     C cores and B the BLAS threads of the caller
%                     (BLASTHREADS), so that workers and threads do not
%                     oversubscribe the cores. The fit equals the serial
%                     one bit for bit when the serial solve runs with that
%                     same thread count (BLASTHREADS(n) before it); with
%                     another count the BLAS may round differently, and the
%                     fits agree to the tolerance.
%                     Workers pay off when the block solves dominate the
%                     fit: large blocks, or many fits at
%                     the same N (in Octave the workers the first call
%                     starts serve the next ones). Work on the whole
%                     stack (covariances, screening, assembling the fit)
%                     stays serial, and with the Newton method it often
%                     takes longer than the blocks.
%                     In Octave, Parallel may also be the connections that
%                     pconnect returns: the blocks then go to the cluster's
%                     servers by netcellfun (the Newton method, one BLAS
%                     thread per server process), which need the modules on
%                     their path, e.g. reval('pkg load fusedlayers', c).
%                     docs/cluster.md says how to start the servers.
%     'Fusion'        'chain' (default), 'all' or 'group': the fusion
%                     term above.
%     'PenalizeDiagonal'  false (default); true puts lambda1 (times the
%                     diagonal of 'PenaltyWeights') on the diagonal too, as
%                     glasso's penalize.diagonal = TRUE does: with lambda2 = 0
%                     layer k is then glasso with rho = lambda1*c_k/w_k.
%     'PenaltyWeights' [] (default, all 1), or a p-by-p (every layer) or
%                     p-by-p-by-K array of multipliers c of lambda1, >= 0 and
%                     symmetric in each layer: Inf forces an entry to zero, 0
%                     leaves it unpenalised. Screening and the blocks respect
%                     it. With 'Standardize' the weights act on the
%                     standardised precision.
%                     'all', 'group', 'PenalizeDiagonal' and 'PenaltyWeights':
%                     their screening
%                     (PENALTYSCREEN) reads the whole stack w_k*S_k, which is
%                     formed for it (p*p*K doubles), also with 'LowMemory'.
%     'Screening'     true (default): split the variables into the
%                     independent blocks that SCREENING finds on the stack
%                     w_k*S_k (entries between blocks are zero in the
%                     solution), solve each block on its own, and single
%                     variables in closed form, Theta_k(i,i) = 1/S_k(i,i).
%                     false solves the whole problem as one block.
%     'LowMemory'     [] (default: true for data with p > 2000, or a
%                     covariance stack of more than 2 GB), true or false.
%                     true never forms the p-by-p-by-K covariance stack of
%                     data: screening reads the covariances tile by tile
%                     from the data (DATASCREEN) and each block forms only
%                     its own; and FIT.Theta comes in its sparse form, a
%                     1-by-K cell of p-by-p sparse matrices (FUSED_STACK
%                     gives the dense stack). Peak memory is then the data
%                     plus about four copies of the largest block's stack.
%     'Start'         a previous FIT of the same p and K, for example at
%                     nearby weights. The solve continues from its Theta
%                     block by block, restricted to the new blocks where
%                     they differ; nothing else of it is read.
%     'Verbose'       false (default) or true: progress lines, at most about
%                     one a second, naming the block, the iteration and the
%                     residuals, and a summary at the end.
%     'VariableNames' a cell of p distinct names, one per variable (column of
%                     X), a string array, or a char matrix of one name per
%                     row (trailing blanks dropped).
%                     In MATLAB, X{k} may be tables, which give them.
%                     Default {}: 'V1', 'V2', ... FUSED_EDGES and
%                     FUSED_EXPORT label the edges with them.
%     'LayerNames'    K distinct names, one per layer, in the same forms;
%                     default {}: 'layer 1', 'layer 2', ...
%     'Missing'       'error' (default): a NaN in the data is an error.
%                     'pairwise': NaN marks a missing value; each entry
%                     S_k(i,j) comes from the rows where both variables are
%                     present, and S_k is then moved to the nearest matrix
%                     with the same variances whose correlation matrix has
%                     all eigenvalues >= 1e-8 (Higham's alternating
%                     projections). n_k stays the number of rows of X{k}.
%                     Layers without NaN get the usual S_k, bit for bit.
%                     The projection takes an eigen-decomposition per
%                     iteration, a few dozen where n_k < p (3 s for a
%                     layer of p = 300 and n_k = 40 here), none where the
%                     pairwise matrix is already positive definite.
%
%   When it stops. With G_k = w_k*(S_k - inv(Theta_k)), a step tau per
%   block (tau = mean_{k,i}(1/S_k(i,i))^2 / mean_k(w_k) over the block's
%   variables, in the solve's units below), and X the proximal point of
%   tau times the penalty at Theta - tau*G (the fused-lasso step of
%   LAYERPROX on every off-diagonal layer vector; X(i,i,:) =
%   Theta(i,i,:) - tau*G(i,i,:), soft-thresholded by tau*lambda1*c with
%   'PenalizeDiagonal'; for the other penalties their own proximal step,
%   PENALTYPROX),
%
%     R = ||Theta - X||_F / ||Theta||_F   (over all entries and layers),
%
%   which is zero exactly at the minimiser. R is relative to Theta, so a
%   Theta far too large passes it; the stop therefore also needs the
%   duality gap. The dual point Z takes, off the diagonal, the projection
%   of -G onto the penalty's dual ball (Z(i,j,:) = y - prox(y) for y =
%   -G(i,j,:)) and zero on it; with M_k = S_k + Z_k/w_k,
%
%     gap = F(Theta) - sum_k w_k*(p + log det M_k)   (Inf unless every M_k
%                                                  is positive definite)
%
%   bounds F(Theta) - min F from above, whatever the start and the scale of
%   the data. A block converges when R <= Tolerance and its gap <=
%   Tolerance * (its variables) * sum_k w_k, so the fit's objective is then
%   within Tolerance per variable and unit of weight of the minimum.
%   Neither changes when the data are scaled, or when w and both weights
%   are multiplied by one number. The blocks are solved in units of a
%   power of two near the typical variance (S/u, Theta*u, lambda/u have the
%   same minimiser, and dividing by a power of two is exact), so data of
%   any overall scale solve alike.
%
%   Very large lambda2. Every lambda2 at or above the fusion bound the
%   solver states (FUSIONBOUND's 'bound'; for the chain without
%   'PenalizeDiagonal' 2*sum_k w_k*max_i S_k(i,i)) gives the same, fully
%   fused minimiser (each off-diagonal entry equal in all layers, or zero
%   in all with 'group'), so lambda2 may be Inf, and a larger lambda2 is
%   replaced by the bound (FIT.lambda2Used): the fused-lasso steps err by
%   about lambda2*2^-52, which at 1e18 would spoil the answer. With one
%   layer 'chain' and 'all' have no fusion term, and 0 is used.
%
%   FIT is a struct with the fields
%     Theta        p-by-p-by-K estimate: symmetric, positive definite, with
%                  exact zeros where the penalty removed an entry (with
%                  LowMemory a 1-by-K cell of sparse p-by-p layers)
%     converged    true when every block reached the tolerance
%     iterations   iterations, summed over the blocks
%     objective    the objective above at Theta, with lambda2Used for lambda2
%     residual     R at Theta
%     gap          the duality gap at Theta, summed over the blocks (a bound
%                  on the distance of the objective to its minimum)
%     logdet       1-by-K log det Theta_k
%     blocks       1-by-p label of each variable's block (1, 2, ... in the
%                  order of their smallest variable)
%     edges        1-by-K number of edges (pairs i<j with Theta_k(i,j) ~= 0)
%     lambda1, lambda2, weights (1-by-K), sampleSizes (1-by-K)
%     lambda2Used  the lambda2 solved with: min(lambda2, fusion bound)
%     scale        p-by-K standard deviations used ('Standardize'), or ones
%     time         seconds taken
%     variableNames  1-by-p cell of the variable names (see VariableNames)
%     layerNames   1-by-K cell of the layer names
%     missing      1-by-K number of missing (NaN) values per layer
%     options      the options used
%     traceS       1-by-K trace(S_k*Theta_k) (S_k standardised with
%                  'Standardize'), for likelihoods
%
%   When a block ends uncertified, at 'MaxIterations' or where no step
%   lowers the objective any further, FUSED_PRECISION warns with the
%   identifier fused_precision:notConverged (saying which, and what helps)
%   and returns the fit with converged = false; after the iteration limit,
%   pass it back as 'Start' to continue. Such a block returns the better of
%   its last iterate and its start (the objective at each): never a Theta
%   worse than where it began. 'Method', 'admm' warns with
%   fused_precision:admmRetired.
%
%   Ctrl-C stops a fit within about a second, also inside the modules and
%   on parallel workers, as Octave's own interrupt (try/catch does not catch
%   it; unwind_protect cleanups and onCleanup run); the session stays usable.
%   FUSED_PRECISION_PATH keeps the points it finished (see its help).
%
%   Errors (identifier fused_precision:<mnemonic>): badData, pMismatch,
%   variablesAsRows (layers that look like p-by-n_k: the same rows, and
%   columns that differ), badNames, notSquare, notSymmetric, notCovariance, notReal, nonFinite,
%   tooFewSamples, zeroVariance, noMinimizer, badLambda, badWeights,
%   badPenaltyWeights,
%   missingSampleSizes, badSampleSizes, badOption, startMismatch,
%   noParallel ('Parallel' without Octave's parallel package),
%   workerFailed (a worker process ended without its result),
%   clusterFailed (a server could not solve a block, or stopped
%   answering), outOfMemory (the
%   largest block would take more memory than is available, read from
%   Linux's MemAvailable or capped by the environment variable
%   FUSEDLAYERS_MEMORY_BYTES; badMemoryCap when that is not a number); an
%   error inside a worker is raised with its own identifier, as in a serial
%   run. Nothing the caller passed is changed.
%
%   Example (weights on the scale of w_k = n_k: lambda1 about sqrt(n*log(p))):
%     Z = filter(1, [1 -0.6], randn(20, 110)).';   % 110 samples of a chain of 20
%     X = {Z(1:50, :), Z(51:110, :)};              % two layers, n_k = 50 and 60
%     fit = fused_precision(X, 20, 5, 'Standardize', true, ...
%                           'LayerNames', {'before', 'after'});
%     fit.edges                 % about the 19 pairs of the chain, of 190
%     E = fused_edges(fit);     % one row per edge, with names and status
%
%   See also FUSED_PRECISION_PATH, FUSED_EDGES, FUSED_EXPORT,
%   FUSED_COVARIANCE, FUSED_PARTIAL_CORRELATION, SCREENING, LAYERPROX,
%   PROXNEWTON, PENALTYSCREEN, PENALTYPROX, FUSIONBOUND, BLASTHREADS.

  fn = 'fused_precision';
  started = tic;
  if nargin < 3
    error([fn ':badData'], ['usage: fit = fused_precision(X, lambda1, lambda2, ...) with X a cell ' ...
           'of data matrices, or fused_precision(S, lambda1, lambda2, ''SampleSizes'', nk).']);
  end
  opts = parse_options(fn, option_defaults(fn), varargin);
  lambda1 = read_lambda(fn, lambda1, 'lambda1');
  lambda2 = read_lambda(fn, lambda2, 'lambda2', true);
  [problem, opts] = prepare_problem(fn, data, opts);
  check_minimizer(fn, problem, lambda1, lambda2);
  start = read_start(fn, opts.Start, problem.p, problem.K);

  [fit, notConverged, stalled] = solve_fused(fn, problem, lambda1, lambda2, opts, start);
  if ~isempty(notConverged)
    if stalled
      why = ['The solver found no step that lowers the objective further (at the limit of double ' ...
             'precision, or where the problem is badly conditioned); the fit holds the best ' ...
             'iterate, never one worse than its start. Pass ''Standardize'', true for data in mixed ' ...
             'units, or a larger lambda1.'];
    else
      why = 'Raise ''MaxIterations'', or pass this fit as ''Start'' to continue.';
    end
    warning([fn ':notConverged'], ['%d block(s) (%s) ended before the residual and the duality gap ' ...
             'fell to Tolerance = %g (residual now %.2e, gap %.3g). %s'], numel(notConverged), ...
            index_text(notConverged), opts.Tolerance, fit.residual, fit.gap, why);
  end
  opts.Start = ~isempty(start);
  fit = name_fit(fit, problem);
  fit.time = toc(started);
  fit.options = opts;
end
