function varargout = proxnewton(varargin)
% PROXNEWTON  Proximal Newton solver for fused precision matrices.
%
%   Theta = PROXNEWTON(S, w, lambda1, lambda2, Theta0, tol, maxIter, tau)
%   [Theta, info] = PROXNEWTON(S, w, lambda1, lambda2, Theta0, tol, maxIter, tau)
%   [Theta, info] = PROXNEWTON(..., tau, label)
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
%   Theta0(:, :, k) = diag(1 ./ diag(S_k)). Only the lower triangles (with
%   the diagonals) of S and Theta0 are read; Theta is returned in full,
%   exactly symmetric. No input changes.
%
%   The solver stops when the residual is at most tol, or after maxIter
%   Newton steps. With G_k = w(k)*(S_k - inv(Theta_k)) and the step tau,
%
%     X(i,j,:) = prox(Theta(i,j,:) - tau*G(i,j,:); tau*lambda1, tau*lambda2), i ~= j,
%     X(i,i,:) = Theta(i,i,:) - tau*G(i,i,:),
%     residual = ||Theta - X||_F / ||Theta||_F over the whole stack,
%
%   where prox is the fused-lasso proximal point of the layer vector (the
%   one LAYERPROX computes). It is zero exactly at the minimiser.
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
%     iterations  Newton steps taken
%     residual    the residual above at the returned Theta
%     objective   F at the returned Theta
%     logdet      1-by-K, log det Theta(:, :, k)
%     sweeps      coordinate-descent sweeps over all iterations
%   Only 'converged' certifies Theta; the other statuses return the last
%   iterate for the caller to judge, and are not errors.
%
%   S must be finite with a positive diagonal, every w(k) positive and
%   finite, lambda1 >= 0 (Inf gives the diagonal solution), lambda2 >= 0
%   and finite, tol and tau positive and finite, maxIter a whole number
%   >= 0. Bad calls raise an error with one of the identifiers
%     proxnewton:nargin                   not 8 or 9 inputs
%     proxnewton:nargout                  more than 2 outputs
%     proxnewton:notRealFullDouble        S, w or Theta0 not a real, full double array
%     proxnewton:notSquareStack           S or Theta0 not q-by-q-by-K
%     proxnewton:shapeMismatch            Theta0 neither [] nor of the shape of S
%     proxnewton:tooLarge                 q*q not below 2^31, or K above 2^31-1
%     proxnewton:badWeights               w not a vector of K positive, finite values
%     proxnewton:notRealScalar            lambda1, lambda2, tol, maxIter or tau
%                                         not a real numeric scalar
%     proxnewton:badLambda                lambda1 negative or NaN, lambda2
%                                         negative, NaN or Inf
%     proxnewton:badTolerance             tol not positive and finite
%     proxnewton:badMaxIterations         maxIter not a whole number >= 0 (or Inf)
%     proxnewton:badTau                   tau not positive and finite
%     proxnewton:badLabel                 label not a char row
%     proxnewton:nonFinite                a NaN or Inf in S or Theta0
%     proxnewton:badDiagonal              S_k(i,i) <= 0
%     proxnewton:startNotPositiveDefinite a layer of Theta0 (named) not
%                                         positive definite
%     proxnewton:lapackFailed             LAPACK reported an error
%     proxnewton:outOfMemory              the scratch memory or the result failed
%     proxnewton:internal                 a fault inside the module (report it)
%   and, from this help file when the module is not built,
%     proxnewton:notBuilt                 run build_plugins (or make test) first
%
%   See also LAYERPROX, SCREENING, THETASTEP, BUILD_PLUGINS.

  error('proxnewton:notBuilt', ...
        'proxnewton is not built: run build_plugins (or make test) first.');
end
