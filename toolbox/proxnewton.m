function varargout = proxnewton(varargin)
% PROXNEWTON  Proximal Newton solver for fused precision matrices.
%
%   Theta = PROXNEWTON(S, w, lambda1, lambda2, Theta0, tol, maxIter, tau)
%   [Theta, info] = PROXNEWTON(S, w, lambda1, lambda2, Theta0, tol, maxIter, tau)
%   [Theta, info] = PROXNEWTON(..., tau, label)
%   [Theta, info] = PROXNEWTON(..., tau, PENALTY)
%   [Theta, info] = PROXNEWTON(..., tau, label, PENALTY)
%
%   S is a q-by-q-by-K real double stack of sample covariances (a single
%   q-by-q matrix is K = 1) and w a vector of K weights. Over symmetric
%   positive definite Theta(:, :, 1..K) it minimises
%
%     F(Theta) = sum_k w(k)*(-log det Theta_k + trace(S_k*Theta_k))
%              + lambda1 * sum_k sum_{i~=j} |Theta_k(i,j)|
%              + lambda2 * sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|.
%
%   Each iteration factorises every layer (Cholesky), fixes the free set
%   (the diagonal and the pairs that are non-zero or whose gradient does not
%   leave zero optimal), finds the Newton direction by coordinate descent on
%   the quadratic model and takes an Armijo step that keeps every layer
%   positive definite. The entries it leaves at zero are exact zeros.
%
%   Theta0 is the start, of the shape of S, or [] for the diagonal start
%   Theta0(:, :, k) = diag(1 ./ diag(S_k)) (with the penalty's
%   penalizeDiagonal, diag(1 ./ (diag(S_k) + lambda1*diag(c_k)/w(k))), each
%   variable's minimiser on its own). Theta0 may also be sparse, the K
%   layers side by side (q-by-q*K, [T_1, ..., T_K]): the same start without
%   a dense copy of the stack beside the solve's own. Only the lower
%   triangles (with the diagonals) of S and Theta0 are read; Theta is
%   returned in full, exactly symmetric. No input changes.
%
%   The solver stops when it is certified near the minimiser, or after
%   maxIter Newton steps. With G_k = w(k)*(S_k - inv(Theta_k)) and the step tau,
%
%     X(i,j,:) = prox(Theta(i,j,:) - tau*G(i,j,:); tau*lambda1, tau*lambda2), i ~= j,
%     X(i,i,:) = Theta(i,i,:) - tau*G(i,i,:),
%     residual = ||Theta - X||_F / ||Theta||_F over the whole stack,
%
%   where prox is the fused-lasso proximal point of the layer vector (the
%   one LAYERPROX computes). It is zero exactly at the minimiser, but being
%   relative to Theta it also shrinks when Theta is far too large. So the
%   stop needs the duality gap as well: with the dual point
%     Z(i,j,:) = y - prox(y; lambda1, lambda2), y = -G(i,j,:)   (i ~= j), Z(i,i,:) = 0,
%   (the projection of -G onto the penalty's dual ball) and
%   M_k = S_k + Z_k/w(k),
%     gap = F(Theta) - sum_k w(k)*(q + log det M_k)   (Inf unless every M_k
%   is positive definite), which bounds F(Theta) - min F from above, whatever
%   the start and the scale of the data. 'converged' means residual <= tol
%   and gap <= tol*q*sum(w): F(Theta) is within tol per variable and unit of
%   weight of the minimum. The gap is formed only once the residual is
%   below tol (one more Cholesky factorisation and two triangular products
%   per layer), and reported for the returned Theta.
%
%   lambda2 may be Inf, the limit of large lambda2. Every lambda2 at or
%   above the penalty's fusion bound (FUSIONBOUND's 'bound' form; for the
%   chain above 2 * sum_k w(k) * max_i S_k(i,i)) gives the same minimiser,
%   that limit (each off-diagonal entry equal in all layers; zero for
%   'group'); the solver then works at the bound, and info.lambda2 says so.
%   The fused-lasso steps of LAYERPROX and SCREENING err by about
%   lambda2*2^-52 at very large lambda2, which is why callers should clamp
%   as well. One layer of the chain has no fusion term: its bound is 0.
%
%   A start (or iterate) more than a factor 2 off the multiple c*Theta that
%   F prefers (F(c*Theta) is minimised over c > 0 in closed form) is first
%   rescaled to it, which counts as one iteration: a start of another scale
%   costs one step.
%
%   PENALTY (optional, last) is a scalar struct with the optional fields
%     fusion            'chain' (default, the penalty above), 'all' or 'group'
%     penalizeDiagonal  false (default) or true: lambda1 (times the
%                       diagonal weights) on the diagonal too
%     weights           [] (all 1), or q-by-q or q-by-q-by-K multipliers
%                       c >= 0 of lambda1 (only their lower triangles are
%                       read; Inf holds an entry at zero, allowed off the
%                       diagonal, or on it without penalizeDiagonal)
%   for the objective FUSED_PRECISION states ('Fusion', 'PenalizeDiagonal',
%   'PenaltyWeights'). The coordinate step, free set, residual (its
%   proximal point that of PENALTYPROX) and duality gap then use it, and so
%   does the fusion bound. With weights, a minimiser is certified without a
%   dual point only when every off-diagonal weight is positive and lambda1 >
%   0. The default struct gives the results of the call without one, bit
%   for bit.
%
%   A non-empty label prints progress lines
%     <label>: iteration 3, residual 1.25e-04, objective -12.3456789, 41 free pairs
%   for the start and then about once a second, and a last line
%     <label>: converged after 7 iteration(s), residual 3.10e-07, objective -12.3456789
%   with the status the solve ended with.
%
%   info is a struct with the fields
%     status      'converged', 'iterationLimit', 'lineSearchFailed' (no step
%                 decreased F, at the limit of the arithmetic) or 'diverged'
%                 (lambda1 = 0 and F has no minimiser: S singular)
%     iterations  steps taken (Newton steps and rescalings)
%     residual    the residual above at the returned Theta
%     gap         the duality gap above at the returned Theta (Inf when the
%                 dual point is not feasible)
%     objective   F at the returned Theta
%     logdet      1-by-K, log det Theta(:, :, k)
%     sweeps      coordinate-descent sweeps over all iterations
%     lambda2     the fusion weight used: lambda2, or the fusion bound when
%                 that is smaller
%     gapTime     seconds spent forming duality gaps (the cost of the stop)
%   Only 'converged' certifies Theta; the other statuses return the last
%   iterate for the caller to judge, and are not errors.
%
%   S must be finite with a positive diagonal and positive semidefinite
%   (checked by a Cholesky factorisation of each S_k with its diagonal
%   raised by 10*q*eps*max(diag(S_k)), which lets the rounding of a
%   singular sample covariance through: without it the objective can fall
%   without bound even for lambda1 > 0, and no minimiser exists), every
%   w(k) positive and finite, lambda1 >= 0 (Inf gives the diagonal
%   solution), lambda2 >= 0 (Inf: fully fused), tol and tau positive and
%   finite, maxIter a whole number >= 0. Bad calls raise an error with one of the identifiers
%     proxnewton:nargin                   not 8 to 10 inputs
%     proxnewton:nargout                  more than 2 outputs
%     proxnewton:notRealFullDouble        S or w not a real, full double array, or
%                                         Theta0 neither that nor real sparse double
%     proxnewton:notSquareStack           S or Theta0 not q-by-q-by-K
%     proxnewton:shapeMismatch            Theta0 neither [] nor of the shape of S
%                                         (sparse: q-by-q*K)
%     proxnewton:tooLarge                 q*q not below 2^31, or K above 2^31-1
%     proxnewton:badWeights               w not a vector of K positive, finite values
%     proxnewton:notRealScalar            lambda1, lambda2, tol, maxIter or tau
%                                         not a real numeric scalar
%     proxnewton:badLambda                lambda1 or lambda2 negative or NaN
%     proxnewton:badTolerance             tol not positive and finite
%     proxnewton:badMaxIterations         maxIter not a whole number >= 0 (or Inf)
%     proxnewton:badTau                   tau not positive and finite
%     proxnewton:badLabel                 label not a char row
%     proxnewton:badPenalty               PENALTY not a scalar struct of the
%                                         fields above, or a field out of range
%     proxnewton:nonFinite                a NaN or Inf in S or Theta0
%     proxnewton:badDiagonal              S_k(i,i) <= 0
%     proxnewton:notPositiveSemidefinite  a layer of S (named) not positive
%                                         semidefinite
%     proxnewton:startNotPositiveDefinite a layer of Theta0 (named) not
%                                         positive definite
%     proxnewton:lapackFailed             LAPACK reported an error
%     proxnewton:outOfMemory              the scratch memory or the result failed
%     proxnewton:internal                 a fault inside the module (report it)
%   and, from this help file when the module is not built,
%     proxnewton:notBuilt                 run build_plugins (or make test) first
%
%   See also LAYERPROX, SCREENING, THETASTEP, PENALTYPROX, PENALTYSCREEN,
%   FUSED_PRECISION, BUILD_PLUGINS.

  error('proxnewton:notBuilt', ...
        'proxnewton is not built: run build_plugins (or make test) first.');
end
