function Y = weighted_stack(problem, scale)
% WEIGHTED_STACK  The stack w_k*S_k/SCALE, from PROBLEM.S or from its data.
%
%   Y = WEIGHTED_STACK(PROBLEM, SCALE) for the screening of a penalty other
%   than the default chain (PENALTYSCREEN reads a whole stack): from the
%   centred data X_k'*X_k/n_k with the variances d on the diagonal when
%   PROBLEM.S is empty, a layer at a time. It costs p*p*K doubles, also
%   with LowMemory.
  [p, K] = deal(problem.p, problem.K);
  Y = zeros(p, p, K);
  for k = 1:K
    if ~isempty(problem.S)
      Sk = problem.S(:, :, k);
    else
      Xk = problem.X{k};
      Sk = (Xk.' * Xk) / problem.nk(k);
      Sk = (Sk + Sk.') / 2;
      Sk(1:p + 1:end) = problem.d(:, k);
    end
    Y(:, :, k) = Sk * (problem.w(k) / scale);
  end
end
