function [Z, state, info, clock] = admm_block(S, w, lambda1, lambda2, start, opts, clock)
% ADMM_BLOCK  One independent block of the joint-estimation problem by ADMM.
%
%   [Z, STATE, INFO, CLOCK] = ADMM_BLOCK(S, w, lambda1, lambda2, START, OPTS, CLOCK)
%
%   Splits the problem as Theta = Z, over-relaxed: the Theta step minimises
%   w_k*(-log det T + trace(S_k*T)) + rho/2*||T - (Z_k - W_k)||^2 in closed
%   form by eigen-decomposition (THETASTEP), the Z step is the fused-lasso proximal step
%   of LAYERPROX with the weights divided by rho, and W is the dual variable
%   scaled by 1/rho.
%
%   START has fields Z (starting point, positive definite), dual (the
%   unscaled dual rho*W) and rho; each may be empty. OPTS has fields tol,
%   maxIter, tau (the step of the residual, see KKT_RESIDUAL), label (the
%   progress line's prefix). It stops when the residual of KKT_RESIDUAL at Z
%   is at most tol and the duality gap of DUALITY_GAP at most tol*q*sum(w),
%   or when the gap alone is at most tol^2/2*q*sum(w) (see PROXNEWTON). Z holds exact zeros where the penalty removed an entry
%   and is positive definite. STATE (dual, rho) lets a later call continue.
%   INFO has iterations, converged, residual and status.

  [q, ~, K] = size(S);
  [U, V] = pair_lists(q);
  npairs = numel(U);

  Z = start.Z;
  if isempty(Z)
    % The solution for an infinite lambda1: diagonal, no edges.
    Z = zeros(q, q, K);
    for k = 1:K
      Z(:, :, k) = diag(1 ./ diag(S(:, :, k)));
    end
  end
  rho = start.rho;
  if isempty(rho)
    % 1/tau is the curvature of w_k*(-log det) at the diagonal start, so
    % both ADMM steps start on the same scale whatever the data's units.
    rho = 1 / opts.tau;
  end
  if ~isempty(start.dual)
    W = start.dual / rho;
  elseif ~isempty(start.Z)
    % The dual at a minimiser is -G = w_k*(inv(Z_k) - S_k): from a start that
    % is a fit nearby, that is where the dual belongs too.
    W = zeros(q, q, K);
    for k = 1:K
      R = chol(Z(:, :, k));
      Ri = R \ eye(q);
      W(:, :, k) = w(k) * (Ri * Ri.' - S(:, :, k)) / rho;
    end
  else
    W = zeros(q, q, K);
  end

  scaleZ = max(max(abs(reshape(Z, [], K)), [], 1));
  Theta = Z;
  converged = false;
  residual = Inf;
  gap = Inf;
  gapLimit = opts.tol * q * sum(w);
  fineLimit = opts.tol ^ 2 / 2 * q * sum(w);
  status = 'maxIterations';
  r = Inf;
  s = Inf;
  it = 0;
  while it < opts.maxIter
    it = it + 1;
    Theta = thetastep(Z - W, S, w, rho);

    % Over-relaxed: the Z and dual steps see a blend of the new Theta and
    % the old Z. On the benchmark's problems 1.8 takes half the iterations
    % of plain ADMM (1.0) at the same accuracy, and fewer than 1.5 to 1.7.
    Zold = Z;
    relaxed = 1.8 * Theta - 0.8 * Zold;
    Z = layerprox(Zold, relaxed + W, U, V, lambda1 / rho, lambda2 / rho, npairs);
    W = W + relaxed - Z;

    % ADMM's own relative residuals decide when the optimality residual is
    % worth its cost (one Cholesky inverse per layer).
    r = norm(Theta(:) - Z(:)) / max(norm(Theta(:)), norm(Z(:)));
    s = norm(Z(:) - Zold(:)) / max(norm(W(:)), realmin);
    if (r <= opts.tol && s <= opts.tol) || mod(it, 10) == 0
      [residual, pd, gap] = residual_at(Z, S, w, lambda1, lambda2, opts.tau, opts.tol, mod(it, 50) == 0);
      if pd && ((residual <= opts.tol && gap <= gapLimit) || gap <= fineLimit)
        converged = true;
        status = 'converged';
      end
    end
    clock = progress_line(clock, converged || it == opts.maxIter, ...
                          '%s: iteration %d, residual %.2e (ADMM primal %.2e, dual %.2e, rho %.3g)\n', ...
                          opts.label, it, residual, r, s, rho);
    if converged
      break;
    end
    if lambda1 == 0 && max(abs(Z(:))) > 1e12 * scaleZ
      % Only lambda1 = 0 lets a problem with positive semidefinite S lack a
      % minimiser; the iterates then grow without bound.
      status = 'diverged';
      break;
    end

    % Keep the two residuals within a factor 10 of each other; W is scaled
    % by 1/rho, so it is rescaled with rho. Changing rho at every step makes
    % the residuals swing, so it changes only every tenth iteration.
    if mod(it, 10) == 0
      if r > 10 * s
        rho = 2 * rho;
        W = W / 2;
      elseif s > 10 * r
        rho = rho / 2;
        W = 2 * W;
      end
    end
  end

  if ~converged
    [residual, pd, gap] = residual_at(Z, S, w, lambda1, lambda2, opts.tau, Inf, true);
    if ~pd
      % Stopped early with a sparse iterate that is not yet positive
      % definite: return the last Theta iterate, which always is.
      Z = Theta;
      [residual, ~, gap] = residual_at(Z, S, w, lambda1, lambda2, opts.tau, Inf, true);
    end
  end
  logdet = zeros(1, K);
  for k = 1:K
    logdet(k) = 2 * sum(log(diag(chol(Z(:, :, k)))));
  end
  state = struct('dual', rho * W, 'rho', rho);
  info = struct('iterations', it, 'converged', converged, 'residual', residual, 'gap', gap, ...
                'status', status, 'objective', fused_objective(Z, S, w, lambda1, lambda2, logdet), ...
                'logdet', logdet);
end

function [r, pd, gap] = residual_at(Z, S, w, lambda1, lambda2, tau, tol, always)
  % The gap costs more than the residual: formed where the residual passes,
  % or when ALWAYS (every 50th iteration, since a variable far off the
  % others' scale can keep the residual up while the gap certifies).
  [q, ~, K] = size(Z);
  Winv = zeros(q, q, K);
  gap = Inf;
  for k = 1:K
    [R, failed] = chol(Z(:, :, k));
    if failed
      r = Inf;
      pd = false;
      return;
    end
    Ri = R \ eye(q);
    Winv(:, :, k) = Ri * Ri.';
  end
  pd = true;
  r = kkt_residual(Z, Winv, S, w, lambda1, lambda2, tau);
  if r <= tol || always
    gap = duality_gap(Z, Winv, S, w, lambda1, lambda2);
  end
end
