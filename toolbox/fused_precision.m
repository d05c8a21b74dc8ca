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
%                     (PROXNEWTON); 'admm': the alternating direction method
%                     (THETASTEP and LAYERPROX), slower but simpler. Both
%                     stop at the same residual R.
%     'Tolerance'     1e-6 (default): the solve stops when the residual R
%                     below is at most this.
%     'MaxIterations' iteration limit of each block: 200 Newton steps or
%                     10000 ADMM iterations by default.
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
%                     fit: large blocks, the ADMM method, or many fits at
%                     the same N (in Octave the workers the first call
%                     starts serve the next ones). Work on the whole
%                     stack (covariances, screening, assembling the fit)
%                     stays serial, and with the Newton method it often
%                     takes longer than the blocks.
%                     In Octave, Parallel may also be the connections that
%                     pconnect returns: the blocks then go to the cluster's
%                     servers by netcellfun (the Newton method, one BLAS
%                     thread per server process), which need the modules on
%                     their path, e.g. reval('pkg load fusedlayers', c). The
%                     package allows one server per machine.
%     'Screening'     true (default): split the variables into the
%                     independent blocks that SCREENING finds on the stack
%                     w_k*S_k (entries between blocks are zero in the
%                     solution), solve each block on its own, and single
%                     variables in closed form, Theta_k(i,i) = 1/S_k(i,i).
%                     false solves the whole problem as one block.
%     'Start'         a previous FIT of the same p and K, for example at
%                     nearby weights. The solve continues from it block by
%                     block, restricted to the new blocks where they differ:
%                     from its Theta, and with 'admm' also from its dual
%                     state and penalty parameter.
%     'Verbose'       false (default) or true: progress lines, at most about
%                     one a second, naming the block, the iteration and the
%                     residuals, and a summary at the end.
%
%   The residual. With G_k = w_k*(S_k - inv(Theta_k)), the step
%   tau = mean_{k,i}(1/S_k(i,i))^2 / mean_k(w_k) (fixed by the data), and X the
%   proximal point of tau times the penalty at Theta - tau*G (the fused-lasso
%   step of LAYERPROX on every off-diagonal layer vector; X(i,i,:) =
%   Theta(i,i,:) - tau*G(i,i,:)),
%
%     R = ||Theta - X||_F / ||Theta||_F   (over all entries and layers),
%
%   which is zero exactly at the minimiser. It does not change when the data
%   are scaled, or when w and both weights are multiplied by one number.
%
%   FIT is a struct with the fields
%     Theta        p-by-p-by-K estimate: symmetric, positive definite, with
%                  exact zeros where the penalty removed an entry
%     converged    true when every block reached the tolerance
%     iterations   iterations, summed over the blocks
%     objective    the objective above at Theta
%     residual     R at Theta
%     logdet       1-by-K log det Theta_k
%     blocks       1-by-p label of each variable's block (1, 2, ... in the
%                  order of their smallest variable)
%     edges        1-by-K number of edges (pairs i<j with Theta_k(i,j) ~= 0)
%     lambda1, lambda2, weights (1-by-K), sampleSizes (1-by-K)
%     scale        p-by-K standard deviations used ('Standardize'), or ones
%     time         seconds taken
%     options      the options used
%     state        what 'Start' needs to continue (dual variable and
%                  penalty parameter per variable)
%
%   When a block reaches 'MaxIterations' first, FUSED_PRECISION warns with
%   the identifier fused_precision:notConverged and returns the fit with
%   converged = false; pass it back as 'Start' to continue.
%
%   Errors (identifier fused_precision:<mnemonic>): badData, pMismatch,
%   notSquare, notSymmetric, notCovariance, notReal, nonFinite,
%   tooFewSamples, zeroVariance, noMinimizer, badLambda, badWeights,
%   missingSampleSizes, badSampleSizes, badOption, startMismatch,
%   noParallel ('Parallel' without Octave's parallel package),
%   clusterFailed (a server could not solve a block). Nothing the
%   caller passed is changed.
%
%   Example:
%     X = {randn(50, 20), randn(60, 20)};
%     fit = fused_precision(X, 10, 5, 'Standardize', true);
%     fit.edges
%
%   See also FUSED_PRECISION_PATH, SCREENING, LAYERPROX, PROXNEWTON,
%   THETASTEP, BLASTHREADS.

  fn = 'fused_precision';
  started = tic;
  if nargin < 3
    error([fn ':badData'], ['usage: fit = fused_precision(X, lambda1, lambda2, ...) with X a cell ' ...
           'of data matrices, or fused_precision(S, lambda1, lambda2, ''SampleSizes'', nk).']);
  end
  opts = parse_options(fn, struct('SampleSizes', [], 'Weights', 'samples', ...
                                  'Standardize', false, 'Tolerance', 1e-6, ...
                                  'Method', 'newton', 'MaxIterations', [], 'Parallel', 1, 'Screening', true, ...
                                  'Start', [], 'Verbose', false), varargin);
  lambda1 = read_lambda(fn, lambda1, 'lambda1');
  lambda2 = read_lambda(fn, lambda2, 'lambda2');
  [problem, opts] = prepare_problem(fn, data, opts);
  check_minimizer(fn, problem, lambda1, lambda2);
  start = read_start(fn, opts.Start, problem.p, problem.K);

  [fit, notConverged] = solve_fused(fn, problem, lambda1, lambda2, opts, start);
  if ~isempty(notConverged)
    warning([fn ':notConverged'], ['%d block(s) (%s) reached MaxIterations = %d before the residual ' ...
             'fell to Tolerance = %g (residual now %.2e). Raise ''MaxIterations'', or pass this fit ' ...
             'as ''Start'' to continue.'], numel(notConverged), int2str(notConverged), ...
            opts.MaxIterations, opts.Tolerance, fit.residual);
  end
  opts.Start = ~isempty(start);
  % The state goes last, after the fields a user reads.
  state = fit.state;
  fit = rmfield(fit, 'state');
  fit.time = toc(started);
  fit.options = opts;
  fit.state = state;
end
