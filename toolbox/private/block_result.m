function out = block_result(in, Z, info, w, lambda1, lambda2)
% BLOCK_RESULT  The result of a PROXNEWTON solve of block IN, as the fit uses it.
%
%   OUT = BLOCK_RESULT(IN, Z, INFO, w, lambda1, lambda2) has the solution Z
%   and info (iterations, converged, residual, gap, status, objective,
%   logdet, lambda2). A certified solve is taken as it is. Otherwise the fit
%   gets the better of the last iterate and the block's start (the caller's,
%   or the diagonal start the solver begins from), by the core's objective
%   at each: never a Theta worse than where the solve began, never one that
%   is not positive definite, never a NaN objective.
%
%   The solver reports 'diverged' where the iterates grow without bound.
%   That proves no minimiser only where none need exist: the status stays
%   'diverged' (FN:noMinimizer for the caller) unless lambda1 > 0 weighs
%   every off-diagonal entry (or the group penalty with lambda2 > 0 does),
%   or every layer of S is positive definite, and a minimiser exists; such
%   a block is merely uncertified.
  out = struct('Z', Z, 'info', pack(info));
  if out.info.converged
    return;
  end
  if strcmp(info.status, 'diverged')
    if ~minimizer_exists(in, lambda1, lambda2)
      return;
    end
    info.status = 'uncertified';
    out.info.status = info.status;
  end
  whole = positive_definite(Z);
  if info.iterations == 0 && whole && isfinite(info.objective)
    return;
  end
  % The start's own objective, residual and gap, from the core: no step.
  [Z0, info0] = newton_call(in, in.start, w, lambda1, lambda2, 0, '');
  if ~whole || ~(info.objective <= info0.objective)
    info0.iterations = info.iterations;
    info0.status = info.status;
    out = struct('Z', Z0, 'info', pack(info0));
  end
end

function b = pack(info)
  b = struct('iterations', info.iterations, 'converged', strcmp(info.status, 'converged'), ...
             'residual', info.residual, 'gap', info.gap, 'status', info.status, ...
             'objective', info.objective, 'logdet', info.logdet, 'lambda2', info.lambda2);
end

function tf = positive_definite(Z)
  tf = true;
  for k = 1:size(Z, 3)
    [~, failed] = chol(Z(:, :, k));
    if failed || ~isequal(Z(:, :, k), Z(:, :, k).')
      tf = false;
      return;
    end
  end
end

function tf = minimizer_exists(in, lambda1, lambda2)
  % Sufficient conditions: the group penalty with lambda2 > 0 or lambda1 > 0
  % weighs every off-diagonal entry; or every S_k is positive definite.
  pen = in.penalty;
  tf = ~isempty(pen) && strcmp(pen.fusion, 'group') && lambda2 > 0;
  if ~tf && lambda1 > 0
    tf = isempty(pen) || isempty(pen.weights);
    if ~tf
      C = pen.weights;
      off = repmat(~eye(size(C, 1)), [1, 1, size(C, 3)]);
      tf = all(C(off) > 0);
    end
  end
  if ~tf
    tf = positive_definite(in.S);
  end
end
